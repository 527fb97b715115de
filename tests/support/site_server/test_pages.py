"""The bridge's test page (tests/support/pages/bridge.html) at "/login" and "/login-korvane",
for a site server that serves no demo site (the demo serves its own dashboard there)."""

import os

import wire

PAGES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "pages")


def register(app, state):
    async def answer(request):
        with open(os.path.join(PAGES, "bridge.html"), "rb") as f:
            return wire.reply(request, 200, f.read(), "text/html; charset=utf-8")

    for path in ("/login", "/login-korvane"):
        app.router.add_get(path, answer)
