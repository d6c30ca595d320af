// Google's addresses as a page in Chromium sees them, answered by the
// loopback stand-in: the consent page agrees and sends the browser back to
// the host's listener with a code, every other call goes to the stand-in with
// its path and query, and CORS is allowed for the page's origin.
import type { BrowserContext, Route } from "playwright-core";

import type { FakeGoogle } from "../../src/features/sync/drives/testing/fakeGoogle";

const GOOGLE_HOSTS = ["https://accounts.google.com", "https://oauth2.googleapis.com", "https://www.googleapis.com"];

export function googleStandInRoute(google: FakeGoogle, origin: string) {
  return async (route: Route): Promise<void> => {
    const request = route.request();
    const cors = {
      "access-control-allow-origin": origin,
      "access-control-allow-headers": "*",
      "access-control-allow-methods": "GET, POST, PATCH, DELETE",
      "access-control-expose-headers": "*",
    };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const url = new URL(request.url());
    if (url.origin === "https://accounts.google.com") {
      const { code, state } = google.authorize(url.toString());
      const back = new URL(url.searchParams.get("redirect_uri")!);
      back.search = new URLSearchParams({ code, state }).toString();
      return route.fulfill({ status: 302, headers: { location: back.toString() } });
    }
    const target =
      url.origin === "https://oauth2.googleapis.com" && url.pathname === "/token"
        ? `${google.server.origin}/token`
        : `${google.server.origin}${url.pathname}${url.search}`;
    const response = await route.fetch({ url: target });
    await route.fulfill({ response, headers: { ...response.headers(), ...cors } });
  };
}

/** Sends every Google address the context's pages ask for to the stand-in. */
export async function routeGoogleToStandIn(context: BrowserContext, google: FakeGoogle, origin: string): Promise<void> {
  await context.route((url) => GOOGLE_HOSTS.includes(url.origin), googleStandInRoute(google, origin));
}
