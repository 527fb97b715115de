"""The control interface under "/_control/" (never logged, never checked):

  GET  /_control/log        {"requests": [entry, ...]} in arrival order; an entry holds method,
                            target (raw), path (decoded), query, version, headers [[name, value]],
                            body (text), body_base64 (when not empty), status (a number, or
                            "closed"), reason (why a request got 400), scripted (true when a
                            script answered), time (arrival, monotonic seconds)
  POST /_control/script     one script object or a list of them (see state.Script); appended
  POST /_control/settings   {"strict": bool, "deflate": bool, ...} merged into the settings
  POST /_control/reset      forgets the log and the scripts, restores the settings, lets held
                            requests go on
  POST /_control/release    {"name": N}: requests held by scripts with "hold": N go on, and so do
                            later ones
  GET  /_control/state      {"port", "data", "settings"}
"""

import json

from aiohttp import web

import state as state_module
import wire


def register(app, state):
    async def get_log(request):
        return web.json_response({"requests": state.log})

    async def post_script(request):
        try:
            spec = json.loads(await request.text())
            specs = spec if isinstance(spec, list) else [spec]
            scripts = [state_module.Script(s) for s in specs]
        except (ValueError, TypeError) as e:
            return web.Response(status=400, text="bad script: %s" % e)
        state.scripts.extend(scripts)
        return web.json_response({"scripts": len(state.scripts)})

    async def post_settings(request):
        try:
            settings = json.loads(await request.text())
            if not isinstance(settings, dict):
                raise ValueError("settings must be an object")
        except ValueError as e:
            return web.Response(status=400, text="bad settings: %s" % e)
        state.settings.update(settings)
        return web.json_response(state.settings)

    async def post_reset(request):
        state.reset()
        return web.json_response({})

    async def post_release(request):
        try:
            name = json.loads(await request.text())["name"]
        except (ValueError, TypeError, KeyError) as e:
            return web.Response(status=400, text="bad release: %s" % e)
        state.hold(name).set()
        return web.json_response({})

    async def get_state(request):
        return web.json_response({"port": state.port, "data": state.data_dir,
                                  "settings": state.settings})

    prefix = wire.CONTROL_PREFIX
    app.router.add_get(prefix + "log", get_log)
    app.router.add_post(prefix + "script", post_script)
    app.router.add_post(prefix + "settings", post_settings)
    app.router.add_post(prefix + "reset", post_reset)
    app.router.add_post(prefix + "release", post_release)
    app.router.add_get(prefix + "state", get_state)
