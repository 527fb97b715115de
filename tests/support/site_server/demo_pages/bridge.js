// What the demo site's pages share: requests to the application through its "interop" message
// handler (a JSON text of "method" and "args"), the calls the application makes on
// window.Korvane.publicInterface, and the site's API with the sign-in token. Outside the
// application the requests are only listed on the page.
(function () {
  "use strict";
  const state = { token: null, userId: null, viewId: null, playhead: 0 };
  const listeners = [];
  const shortcutHandlers = [];

  function log(text) {
    const list = document.getElementById("log");
    if (list) list.textContent = text + "\n" + list.textContent;
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.interop)
      handlers.interop.postMessage(JSON.stringify({ method: "consoleLog", args: { args: [text] } }));
  }

  function request(method, args) {
    const body = JSON.stringify(args === undefined ? { method } : { method, args });
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.interop) {
      log("outside the application: " + body);
      return Promise.resolve(null);
    }
    return Promise.resolve(handlers.interop.postMessage(body));
  }

  function changed() {
    for (const listener of listeners) listener(state);
  }

  // A reply in the service's envelope; its payload, or an error with the reply's status.
  async function api(path, options) {
    const init = Object.assign({}, options || {});
    init.headers = Object.assign({}, init.headers || {});
    if (state.token) init.headers.Authorization = "Bearer " + state.token;
    if (init.body !== undefined) init.headers["Content-Type"] = "application/json";
    const reply = await fetch("/api/v2/" + path, init);
    if (!reply.ok) throw new Error(path + ": " + reply.status);
    const document = await reply.json();
    if (init.method && init.method !== "GET") return document;
    if (!document._meta || document._meta.status !== "SUCCESS") throw new Error(path + ": no success");
    return document.json;
  }

  function element(tag, text, onClick) {
    const made = document.createElement(tag);
    if (text !== undefined) made.textContent = text;
    if (onClick) made.addEventListener("click", onClick);
    return made;
  }

  // A tag of the recording as a list entry: a click plays the recording from the tag.
  function tagItem(recording, tag) {
    const seconds = (Date.parse(tag.timestamp_utc) - Date.parse(recording.start_timestamp_utc)) / 1000;
    const item = element("li", tag.text + " at " + seconds.toFixed(1) + " s",
                         () => request("playTag", { seconds }));
    item.className = "play";
    return item;
  }

  // The facts the application pushes, shown in the element with the id.
  function showContext(id) {
    listeners.push(() => {
      document.getElementById(id).textContent =
        "user " + (state.userId || "?") + ", view " + (state.viewId || "?") + ", playhead " +
        state.playhead.toFixed(1) + " s" + (state.token ? "" : " (not signed in)");
    });
  }

  window.Korvane = {
    state,
    log,
    request,
    api,
    element,
    tagItem,
    showContext,
    onShortcut: (handler) => shortcutHandlers.push(handler),
    query: (name) => new URLSearchParams(window.location.search).get(name),
    publicInterface: {
      setBearerToken(token) { state.token = token; changed(); },
      setUserID(id) { state.userId = id; changed(); },
      setViewID(id) { state.viewId = id; changed(); },
      setPlayhead(seconds) { state.playhead = Number(seconds); changed(); },
      sendShortcut(text) { for (const handler of shortcutHandlers) handler(String(text)); },
    },
  };
})();
