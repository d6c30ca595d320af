// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import page from "../../index.html?raw";

// The page's second inline script, run as the browser would run it.
const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]!);
const startupFallback = scripts[1]!;

function runScript() {
  new Function(startupFallback)();
}

const fallbackHeading = () => document.querySelector("#root h2")?.textContent ?? null;

describe("start-up fallback", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="root"></div>';
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("is the second of exactly two inline scripts, the first being the appearance block", () => {
    expect(scripts).toHaveLength(2);
    expect(scripts[0]).toContain("/* appearance pre-paint */");
  });

  it("shows the plain page on the task after an error when nothing rendered, once", () => {
    runScript();
    window.dispatchEvent(new Event("error"));
    expect(fallbackHeading()).toBeNull();
    vi.advanceTimersByTime(0);
    expect(fallbackHeading()).toBe("Something went wrong");
    expect(document.querySelector("#root button")?.textContent).toBe("Reload");
    window.dispatchEvent(new Event("error"));
    vi.advanceTimersByTime(10_000);
    expect(document.querySelectorAll("#root h2")).toHaveLength(1);
  });

  it("shows it after 10 s when nothing has rendered", () => {
    runScript();
    vi.advanceTimersByTime(9_999);
    expect(fallbackHeading()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(fallbackHeading()).toBe("Something went wrong");
  });

  it("never touches a page that has rendered", () => {
    runScript();
    document.getElementById("root")!.innerHTML = "<div class='app-shell'>app</div>";
    window.dispatchEvent(new Event("error"));
    window.dispatchEvent(new Event("unhandledrejection"));
    vi.advanceTimersByTime(10_000);
    expect(fallbackHeading()).toBeNull();
    expect(document.getElementById("root")!.textContent).toBe("app");
  });
});
