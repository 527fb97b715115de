"""The demo site's own sign-in and embedded pages (tools/make_demo_site writes the secrets).

POST "/auth/oauth/token" (form-encoded, no Authorization header, client id and scopes as the
demo's summary names them) takes two grants:
  grant_type "password" with "username" and "password": the demo user's email and the password
      the generator wrote to DATA/sign_in/user.json, checked against the salted PBKDF2 verifier
      in DATA/sign_in/verifier.json (the server never reads the password itself);
  grant_type "refresh_token" with a refresh token this server issued; each renewal issues a new
      one and retires the old.
Both answer "id_token" (HS256 with the key in DATA/sign_in/signing_key, carrying "sub", "email",
"name" and "exp"), "refresh_token", "token_type" and "expires_in"; anything else gets 400 with an
OAuth error object.

GET "/login" and "/login-korvane" answer the dashboard page (with sign_in_on_open, carrying tokens
of the demo user just issued, with which the page signs in as it opens, as a local demo needs no
typing), "/tagging" the tagging page and
"/playlists" the playlists page (demo_pages/, with the bridge script at "/pages/bridge.js").
Registered on the demo's site server before every other module.
"""

import hashlib
import hmac
import json
import os
import secrets
import time
import urllib.parse

import jwt
from aiohttp import web

import wire

TOKEN_SECONDS = 3600
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo_pages")
SCOPES = "openid email offline_access"
PAGE_ROUTES = {"/login": "dashboard.html", "/login-korvane": "dashboard.html",
               "/tagging": "tagging.html", "/playlists": "playlists.html",
               "/pages/bridge.js": "bridge.js", "/pages/pages.css": "pages.css"}


def load_secrets(data_dir):
    folder = os.path.join(data_dir, "sign_in")
    with open(os.path.join(folder, "verifier.json")) as f:
        verifier = json.load(f)
    with open(os.path.join(folder, "signing_key")) as f:
        key = f.read().strip()
    with open(os.path.join(data_dir, "demo.json")) as f:
        summary = json.load(f)
    if verifier.get("algorithm") != "pbkdf2_sha256" or len(key) < 32:
        raise ValueError("%s holds no usable sign-in verifier or key" % folder)
    return verifier, key, summary


def password_matches(verifier, password):
    made = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(verifier["salt"]),
                               int(verifier["iterations"]))
    return hmac.compare_digest(made.hex(), verifier["hash"])


def oauth_error(request, error, description):
    body = json.dumps({"error": error, "error_description": description}).encode("utf-8")
    return wire.reply(request, 400, body, "application/json")


def register(app, state, sign_in_on_open=False):
    verifier, key, summary = load_secrets(state.data_dir)
    client_id = summary["sign_in"]["client_id"]
    user = summary["user"]
    issued = set()

    def tokens():
        now = int(time.time())
        claims = {"sub": user["id"], "email": user["email"], "name": user["name"], "iat": now,
                  "exp": now + TOKEN_SECONDS}
        refresh_token = secrets.token_urlsafe(32)
        issued.add(refresh_token)
        return {"id_token": jwt.encode(claims, key, algorithm="HS256"), "refresh_token": refresh_token,
                "token_type": "Bearer", "expires_in": TOKEN_SECONDS}

    async def token(request):
        if request.headers.getall("Authorization", []):
            return oauth_error(request, "invalid_request", "Authorization header on a token request")
        if request.headers.get("Content-Type", "").split(";")[0].strip() != "application/x-www-form-urlencoded":
            return oauth_error(request, "invalid_request", "not form-encoded")
        try:
            form = urllib.parse.parse_qs((await request.read()).decode("utf-8"), keep_blank_values=True,
                                         strict_parsing=True)
        except (UnicodeDecodeError, ValueError) as e:
            return oauth_error(request, "invalid_request", "form: %s" % e)
        if any(len(v) != 1 for v in form.values()):
            return oauth_error(request, "invalid_request", "a parameter given twice")
        form = {k: v[0] for k, v in form.items()}
        if form.get("client_id") != client_id:
            return oauth_error(request, "invalid_client", "unknown client")
        if form.get("scope") != SCOPES:
            return oauth_error(request, "invalid_scope", repr(form.get("scope")))
        grant = form.get("grant_type")
        if grant == "password":
            # One answer for a wrong user and a wrong password: neither is told apart.
            if not (hmac.compare_digest(form.get("username", ""), verifier["email"])
                    and password_matches(verifier, form.get("password", ""))):
                return oauth_error(request, "invalid_grant", "wrong email or password")
        elif grant == "refresh_token":
            refresh_token = form.get("refresh_token")
            if refresh_token not in issued:
                return oauth_error(request, "invalid_grant", "refresh token not issued here")
            issued.discard(refresh_token)
        else:
            return oauth_error(request, "unsupported_grant_type", repr(grant))
        return wire.reply(request, 200, json.dumps(tokens()).encode("utf-8"), "application/json",
                          headers={"Cache-Control": "no-store"})

    def page(name):
        content_type = {".js": "text/javascript", ".css": "text/css"}.get(os.path.splitext(name)[1],
                                                                 "text/html; charset=utf-8")

        async def answer(request):
            with open(os.path.join(PAGES, name), "rb") as f:
                body = f.read()
            if sign_in_on_open and name == "dashboard.html":
                issued_now = json.dumps(tokens()).replace("<", "\\u003c")
                body = body.replace(b"<script>\n\"use strict\";",
                                    b"<script>window.demoSignIn = " + issued_now.encode("utf-8") +
                                    b";</script>\n<script>\n\"use strict\";", 1)
            return wire.reply(request, 200, body, content_type,
                              headers={"Cache-Control": "no-store"} if sign_in_on_open else None)

        return answer

    app.router.add_post(summary["sign_in"]["authority_path"] + "/oauth/token", token)
    for path, name in PAGE_ROUTES.items():
        app.router.add_get(path, page(name))
