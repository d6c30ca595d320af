/*
 * Holds three JavaScript programs as text and fills in the one that needs values from the host.
 * The bridge script carries commands out through a WebKit message handler and brings events in
 * through __dispatch, which the host calls with JSON text. The other two only report outwards,
 * each through its own handler, and swallow errors when posting fails. Each is wrapped in a
 * function of its own, so they share no variables with each other or the page.
 */
#include "shell/window/page_scripts.hpp"

#include "shell/window/window_host.hpp"

namespace corvana::shell {

// A second run in the same page returns at once, keeping the first bridge and its listeners.
// __dispatch has to be defined before the freeze, which bars new properties. It walks a copy of
// the listener set, so a handler may unsubscribe while an event is delivered, and it returns how
// many handlers ran without throwing.
std::string bridge_script(const std::string& key) {
  std::string s = R"JS((() => {
  "use strict";
  if (window.__CORVANA_IPC__) return;
  const KEY = "@KEY@";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  const listeners = new Map();
  const bridgeError = (what) => new Error("IPC bridge: " + what);
  const host = {
    invoke(command, argsJson) {
      if (!handler) return Promise.reject(bridgeError("no message handler"));
      const args = argsJson === undefined || argsJson === null || argsJson === "" ? "{}" : argsJson;
      if (typeof args !== "string") return Promise.reject(bridgeError("arguments must be JSON text"));
      let sent;
      try {
        sent = handler.postMessage({ key: KEY, cmd: String(command), args });
      } catch (e) {
        return Promise.reject(bridgeError(String(e && e.message ? e.message : e)));
      }
      return Promise.resolve(sent).then(
        (text) => {
          const answer = JSON.parse(text);
          if (answer.ok) return answer.value;
          throw answer.value;
        },
        (e) => {
          throw typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : String(e);
        });
    },
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = { handler };
      set.add(entry);
      return () => {
        const current = listeners.get(name);
        if (!current) return;
        current.delete(entry);
        if (current.size === 0) listeners.delete(name);
      };
    },
  };
  Object.defineProperty(host, "__dispatch", {
    value(event, payloadJson) {
      const set = listeners.get(event);
      if (!set) return 0;
      let payload = null;
      try { payload = payloadJson === "" ? null : JSON.parse(payloadJson); } catch (e) {
        console.error("IPC bridge: unreadable payload of event " + event);
        return 0;
      }
      let n = 0;
      for (const entry of Array.from(set)) {
        try { entry.handler({ event, payload }); n++; } catch (e) { console.error(e); }
      }
      return n;
    },
  });
  Object.freeze(host);
  Object.defineProperty(window, "__CORVANA_IPC__", { value: host, writable: false, configurable: false });
})();)JS";
  // The search resumes behind the inserted text, so a value that contained its own placeholder
  // would not be replaced again without end.
  auto replace = [&](const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
      s.replace(p, from.size(), to);
  };
  // The key lands unescaped inside a quoted JavaScript string, so it must hold no quote, backslash
  // or line break; the host's hex digits meet this.
  replace("@KEY@", key);
  // This name follows a dot in the script, so it must be a valid JavaScript identifier.
  replace("@HANDLER@", kScriptMessageHandler);
  return s;
}

// Buffered observers also receive entries recorded before they were created, so an early paint or
// mark is not lost. After the mark, pictures in view are checked about every 10 ms; one that
// failed to load has a natural width of 0 and counts as missing, so it delays the report until
// 20000 ms have passed.
const char* const kStartupTraceScript = R"JS((() => {
  "use strict";
  const post = (what) => {
    try { window.webkit.messageHandlers.corvanaStartupTrace.postMessage(what); } catch (e) {}
  };
  let painted = false;
  const firstPaint = () => { if (!painted) { painted = true; post("first paint"); } };
  const paintTiming = typeof PerformanceObserver === "function" &&
    (PerformanceObserver.supportedEntryTypes || []).includes("paint");
  if (paintTiming) {
    new PerformanceObserver((list) => { if (list.getEntries().length > 0) firstPaint(); })
      .observe({ type: "paint", buffered: true });
  } else {
    document.addEventListener("DOMContentLoaded", () => requestAnimationFrame(() => setTimeout(firstPaint, 0)));
  }
  let waiting = false;
  const vaultDrawn = () => {
    if (waiting) return;
    waiting = true;
    const started = performance.now();
    const check = () => {
      const inView = Array.from(document.querySelectorAll(".app-main img")).filter((img) => {
        const r = img.getBoundingClientRect();
        return r.width > 0 && r.bottom > 0 && r.top < window.innerHeight;
      });
      const missing = inView.filter((img) => !img.complete || img.naturalWidth === 0).length;
      if (missing === 0) requestAnimationFrame(() => post("vault drawn, pictures " + inView.length));
      else if (performance.now() - started > 20000) post("vault drawn, pictures missing " + missing);
      else setTimeout(check, 10);
    };
    check();
  };
  if (typeof PerformanceObserver === "function") {
    new PerformanceObserver((list) => {
      if (list.getEntriesByName("corvana:vault-drawn").length > 0) vaultDrawn();
    }).observe({ type: "mark", buffered: true });
  }
})();)JS";

// An empty colour, as before the style sheet applies, is not sent, and neither is a repeat of the
// last one, so a theme change that leaves the colour alone posts nothing.
const char* const kPageBackgroundScript = R"JS((() => {
  "use strict";
  let told = "";
  const tell = () => {
    try {
      const colour = getComputedStyle(document.documentElement).getPropertyValue("--color-bg-base").trim();
      if (colour === "" || colour === told) return;
      told = colour;
      window.webkit.messageHandlers.corvanaPageBackground.postMessage(colour);
    } catch (e) {}
  };
  new MutationObserver(tell).observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  window.addEventListener("load", tell);
})();)JS";

}  // namespace corvana::shell
