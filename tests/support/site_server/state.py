"""Shared state of one test site server: data folder, request log, scripted replies, settings."""

import asyncio
import os
import threading


class Script:
    """A scripted reply for one path (and optionally one method).

    Fields (all optional but path), as given to POST /_control/script:
      path          exact request path without the query, e.g. "/api/v2/recordings/ID"
      prefix        true: path matches every request path that starts with it
      method        "GET", "POST", ...; absent: any method
      status        HTTP status to answer (default 200)
      delay         seconds to wait before answering (or before closing)
      body          text of the reply body; absent: the normal handler answers (after delay),
                    unless status is given, then the body is empty
      body_base64   the reply body as base64 (binary bodies)
      content_type  of a scripted body (default "application/json")
      headers       extra reply headers {name: value}
      deflate       true: send the body zlib-compressed with "Content-Encoding: deflate";
                    false: never; absent: as the request and the settings say
      close         true: close the connection without a reply (after delay)
      times         how many requests the script answers, then it is dropped (default: until reset)
      hold          a name: the request waits (after delay) until POST /_control/release names it
    """

    def __init__(self, spec):
        if "path" not in spec or not isinstance(spec["path"], str):
            raise ValueError("script needs a text 'path'")
        self.spec = dict(spec)
        self.path = spec["path"]
        self.prefix = bool(spec.get("prefix", False))
        self.method = spec.get("method")
        self.times = spec.get("times")

    def matches(self, method, path):
        if self.method is not None and self.method.upper() != method:
            return False
        if self.prefix:
            return path.startswith(self.path)
        return path == self.path


class ServerState:
    def __init__(self, data_dir, settings=None):
        self.data_dir = os.path.abspath(data_dir) if data_dir else None
        # Settings of this server's own that a reset restores too.
        self.own_settings = dict(settings or {})
        self.port = 0
        self.hosts = []
        self.lock = threading.Lock()
        self.log = []
        self.scripts = []
        self.issued_etags = set()
        self.settings = dict(self.default_settings(), **self.own_settings)
        self.holds = {}
        # Modules with state of their own add what a reset must forget.
        self.reset_hooks = []

    @staticmethod
    def default_settings():
        # strict: wrong requests get 400; deflate: API replies are compressed when accepted;
        # any_encoding: strict, but any Accept-Encoding on any request (clients whose HTTP stack
        # sets its own); live and playlist_envelope: see playlists.py.
        return {"strict": True, "deflate": True, "any_encoding": False, "live": None,
                "playlist_envelope": False}

    def reset(self):
        self.log.clear()
        self.scripts.clear()
        self.settings = dict(self.default_settings(), **self.own_settings)
        # Held requests go on rather than wait for a test that is over.
        for event in self.holds.values():
            event.set()
        self.holds.clear()
        for hook in self.reset_hooks:
            hook()

    def hold(self, name):
        """The event a held request waits for; a release may come before the request."""
        return self.holds.setdefault(name, asyncio.Event())

    def take_script(self, method, path):
        """The first script matching the request, counting down its 'times'."""
        for script in self.scripts:
            if script.matches(method, path):
                if script.times is not None:
                    script.times -= 1
                    if script.times <= 0:
                        self.scripts.remove(script)
                return script
        return None

    def data_path(self, *parts, within=()):
        """A file below the data folder (below its subfolder `within`), or None when the parts
        would leave it."""
        if self.data_dir is None:
            return None
        root = os.path.realpath(os.path.join(self.data_dir, *within))
        candidate = os.path.realpath(os.path.join(root, *parts))
        if candidate != root and not candidate.startswith(root + os.sep):
            return None
        return candidate
