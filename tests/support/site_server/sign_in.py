"""Reachability and sign-in: GET "/api/v2/ping" answers {"ping": "pong"}; POST
"<authority path>/oauth/token" renews a sign-in from a refresh token this server issued and
answers a new "id_token" (a JSON Web Token carrying "exp") with a new "refresh_token" or none.

Switches (POST /_control/settings, restored by /_control/reset):
  "ping", "token"   "up" (default), "down" (connections closed unanswered), "slow" (answered
                    after "slow_seconds"), or a number: that status with an empty body
  "slow_seconds"    30
  "token_exp_in"    seconds from now of a minted token's "exp" (default 3600; may be negative)
  "token_rotate"    true (default): every renewal issues a new refresh token; false: the reply
                    carries no "refresh_token" and the old one stays valid
  "client_id"       the client id the endpoint expects (default "test-client")

Control:
  POST /_control/sign_in {"exp_in": seconds, "refresh_token": text (optional)}
      -> {"id_token", "refresh_token", "exp"}: a sign-in as the site's dashboard hands it over;
      the refresh token counts as issued from then on (issued tokens outlive a reset).

A token request must be form-encoded ("application/x-www-form-urlencoded", decoded with
urllib.parse.parse_qs), carry no Authorization header, and name grant_type "refresh_token",
the expected client_id, the scopes "openid email offline_access" and an issued refresh token;
otherwise it gets 400 with an OAuth error object.
"""

import asyncio
import json
import secrets
import time
import urllib.parse

import jwt
from aiohttp import web

import wire

SCOPES = "openid email offline_access"
SIGNING_KEY = "test-site-signing-key-of-thirty-two-bytes"


DEFAULTS = {"ping": "up", "token": "up", "slow_seconds": 30, "token_exp_in": 3600,
            "token_rotate": True, "client_id": "test-client"}


def setting(state, name):
    return state.settings.get(name, DEFAULTS[name])


def new_refresh_token():
    # Characters that mean something in a form, so only a client that encodes gets through.
    return "rt+%s/=" % secrets.token_hex(8)


def mint_id_token(exp):
    """A signed token whose payload, in base64url, holds both "-" and "_"."""
    claims = {"sub": "test-user", "email": "coach@site.test", "iat": int(time.time()), "exp": exp}
    for pad in range(12):
        claims["pad"] = "?>" * 3 + "~" * pad
        token = jwt.encode(claims, SIGNING_KEY, algorithm="HS256")
        payload = token.split(".")[1]
        if "-" in payload and "_" in payload:
            return token
    return token


async def switched(request, state, name):
    """None when the switch is up; otherwise closes, delays or answers as switched."""
    mode = setting(state, name)
    if mode == "up":
        return None
    if mode == "down":
        await wire.close_unanswered(request)
    if mode == "slow":
        await asyncio.sleep(float(setting(state, "slow_seconds")))
        return None
    return wire.reply(request, int(mode))


def oauth_error(request, error, description):
    body = json.dumps({"error": error, "error_description": description}).encode("utf-8")
    return wire.reply(request, 400, body, "application/json")


def register(app, state):
    issued = set()

    async def ping(request):
        response = await switched(request, state, "ping")
        if response is not None:
            return response
        return wire.reply(request, 200, b'{"ping":"pong"}', "application/json",
                          wire.accepts_deflate(request) and state.settings.get("deflate", True))

    async def token(request):
        response = await switched(request, state, "token")
        if response is not None:
            return response
        if request.headers.getall("Authorization", []):
            return oauth_error(request, "invalid_request", "Authorization header on a token request")
        if request.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            return oauth_error(request, "invalid_request", "not form-encoded: %r"
                               % request.headers.get("Content-Type"))
        try:
            form = urllib.parse.parse_qs((await request.read()).decode("ascii"),
                                         keep_blank_values=True, strict_parsing=True)
        except (UnicodeDecodeError, ValueError) as e:
            return oauth_error(request, "invalid_request", "form: %s" % e)
        if any(len(v) != 1 for v in form.values()):
            return oauth_error(request, "invalid_request", "a parameter given twice")
        form = {k: v[0] for k, v in form.items()}
        if form.get("grant_type") != "refresh_token":
            return oauth_error(request, "unsupported_grant_type", repr(form.get("grant_type")))
        if form.get("client_id") != setting(state, "client_id"):
            return oauth_error(request, "invalid_client", repr(form.get("client_id")))
        if form.get("scope") != SCOPES:
            return oauth_error(request, "invalid_scope", repr(form.get("scope")))
        refresh_token = form.get("refresh_token")
        if refresh_token not in issued:
            return oauth_error(request, "invalid_grant", "refresh token not issued here")

        exp = int(time.time() + float(setting(state, "token_exp_in")))
        reply = {"id_token": mint_id_token(exp), "token_type": "Bearer",
                 "expires_in": exp - int(time.time())}
        if setting(state, "token_rotate"):
            issued.discard(refresh_token)
            reply["refresh_token"] = new_refresh_token()
            issued.add(reply["refresh_token"])
        return wire.reply(request, 200, json.dumps(reply).encode("utf-8"), "application/json")

    async def sign_in(request):
        try:
            spec = json.loads(await request.text() or "{}")
            exp = int(time.time() + float(spec.get("exp_in", 3600)))
            refresh_token = spec.get("refresh_token") or new_refresh_token()
        except (ValueError, TypeError, AttributeError) as e:
            return web.Response(status=400, text="bad sign-in: %s" % e)
        issued.add(refresh_token)
        return web.json_response({"id_token": mint_id_token(exp), "refresh_token": refresh_token,
                                  "exp": exp})

    app.router.add_get(wire.API_PREFIX + "ping", ping)
    app.router.add_post(r"/{authority:(.*/)?}oauth/token", token)
    app.router.add_post(wire.CONTROL_PREFIX + "sign_in", sign_in)

