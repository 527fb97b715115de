"""The bridge's test page (tests/support/pages/bridge.html) at "/login" and "/login-korvane", and
the session pages' test page (session.html) at "/tagging" and "/playlists", for a site server that
serves no demo site (the demo serves its own pages there)."""

import os

import wire

PAGES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "pages")


def register(app, state):
    def answer_with(name):
        async def answer(request):
            with open(os.path.join(PAGES, name), "rb") as f:
                return wire.reply(request, 200, f.read(), "text/html; charset=utf-8")
        return answer

    for path in ("/login", "/login-korvane"):
        app.router.add_get(path, answer_with("bridge.html"))
    for path in ("/tagging", "/playlists"):
        app.router.add_get(path, answer_with("session.html"))
