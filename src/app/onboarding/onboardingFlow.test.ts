import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setTransport } from "../../ipc/bridge";
import { DEMO_SEED_ID } from "../../data/demoSeed";
import { installFakeBackend, type FakeBackend } from "../../features/settings/testing/fakeBackend";
import { prepareOnboarding, prepareOnboardingEarly, saveOnboardingLanguage } from "./onboardingFlow";

function page(ids: string[]) {
  return { items: ids.map((id) => ({ id })), totalCount: ids.length, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} };
}

let client: QueryClient;
beforeEach(() => {
  client = new QueryClient();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

function backend(libraryIds: string[], seed: () => unknown = () => null): FakeBackend {
  return installFakeBackend({
    search_vault_images_paginated: () => page(libraryIds),
    seed_demo_image: seed,
  });
}

describe("prepareOnboarding", () => {
  it("started early, seeds once: the next call takes that answer, the one after runs again", async () => {
    const fake = backend([], () => ({ id: DEMO_SEED_ID, isDemo: true }));
    await expect(prepareOnboardingEarly(client)).resolves.toBe("show");
    await expect(prepareOnboarding(client)).resolves.toBe("show");
    expect(fake.callsOf("seed_demo_image")).toHaveLength(1);
    await expect(prepareOnboarding(client)).resolves.toBe("show");
    expect(fake.callsOf("seed_demo_image")).toHaveLength(2);
  });

  it("skips without looking at the library once the flow is complete", async () => {
    const fake = backend([]);
    fake.settings.set("has_completed_onboarding", "true");
    await expect(prepareOnboarding(client)).resolves.toBe("skip");
    expect(fake.callsOf("search_vault_images_paginated")).toHaveLength(0);
  });

  it.each(["TRUE", "1", "yes"])("does not count %o as complete", async (value) => {
    const fake = backend([DEMO_SEED_ID]);
    fake.settings.set("has_completed_onboarding", value);
    await expect(prepareOnboarding(client)).resolves.toBe("show");
  });

  it("marks the flow complete and seeds nothing for a library with images of its own", async () => {
    const fake = backend([DEMO_SEED_ID, "11111111-1111-4111-8111-111111111111"]);
    await expect(prepareOnboarding(client)).resolves.toBe("skip");
    expect(fake.settings.get("has_completed_onboarding")).toBe("true");
    expect(fake.callsOf("seed_demo_image")).toHaveLength(0);
    expect(fake.callsOf("search_vault_images_paginated")[0]).toEqual({
      input: {
        personaId: null,
        unmappedOnly: false,
        tags: [],
        matchMode: "AND",
        query: null,
        subjectTypes: [],
        cursor: null,
        limit: 2,
      },
    });
  });

  it.each([
    ["an empty library (new card)", [], () => ({ id: DEMO_SEED_ID, isDemo: true })],
    ["a library holding only the demo (seed answers null)", [DEMO_SEED_ID], () => null],
    ["a deleted demo card (seed answers null)", [], () => null],
  ])("seeds, refreshes the image and tag lists and shows for %s", async (_name, ids, seed) => {
    const fake = backend(ids, seed);
    const invalidate = vi.spyOn(client, "invalidateQueries");
    await expect(prepareOnboarding(client)).resolves.toBe("show");
    expect(fake.callsOf("seed_demo_image")[0]!.input).toMatchObject({ id: DEMO_SEED_ID });
    const roots = invalidate.mock.calls.map(([filters]) => filters?.queryKey?.[0]);
    expect(roots).toEqual(expect.arrayContaining(["source-images", "persona-source-image-mappings", "prompt-chunks"]));
  });

  it("still shows the welcome when seeding fails", async () => {
    backend([], () => {
      throw "invalid input: demo metadata is not valid JSON";
    });
    await expect(prepareOnboarding(client)).resolves.toBe("show");
    expect(console.error).toHaveBeenCalledWith("seedDemoImage failed", expect.any(Error));
  });

  it.each([
    ["get_app_setting", { get_app_setting: () => { throw "database error: locked"; } }],
    ["search_vault_images_paginated", { search_vault_images_paginated: () => { throw "database error: locked"; } }],
  ])("rejects when %s fails", async (_name, handlers) => {
    installFakeBackend({ seed_demo_image: () => null, ...handlers });
    await expect(prepareOnboarding(client)).rejects.toThrow("database error: locked");
  });

  it("shares one run between calls made while it is running, then starts afresh", async () => {
    const fake = backend([]);
    const first = prepareOnboarding(client);
    expect(prepareOnboarding(client)).toBe(first);
    await first;
    await prepareOnboarding(client);
    expect(fake.callsOf("seed_demo_image")).toHaveLength(2);
  });
});

describe("saveOnboardingLanguage", () => {
  it.each([
    ["en", "false"],
    ["ja", "true"],
  ])("stores %s as the tag language with cloud translations %s", async (code, include) => {
    const fake = backend([]);
    await saveOnboardingLanguage(client, code);
    expect(fake.settings.get("app_language")).toBe(code);
    expect(fake.settings.get("include_translations_in_cloud_decompose")).toBe(include);
  });

  it("writes quick successive choices in order, so the last one wins", async () => {
    const fake = backend([]);
    await Promise.all([
      saveOnboardingLanguage(client, "ko"),
      saveOnboardingLanguage(client, "es"),
    ]);
    expect(fake.callsOf("set_app_setting").map((args) => args.value)).toEqual([
      "ko",
      "true",
      "es",
      "true",
    ]);
    expect(fake.settings.get("app_language")).toBe("es");
  });

  it("does not hold the next choice back while a settings read is still being fetched", async () => {
    const fake = backend([]);
    // A settings read in use whose fetch does not settle (a failing read waiting out its retries).
    const observer = new QueryObserver(client, {
      queryKey: ["settings", "has_api_key"],
      queryFn: () => new Promise<never>(() => {}),
    });
    const unsubscribe = observer.subscribe(() => {});
    await saveOnboardingLanguage(client, "ko");
    await saveOnboardingLanguage(client, "es");
    expect(fake.settings.get("app_language")).toBe("es");
    unsubscribe();
  });

  it("skips the second write when the first fails, and a later call still runs", async () => {
    const fake = installFakeBackend({
      set_app_setting: ({ key, value }) => {
        if (value === "ko") throw "database error: disk full";
        fake.settings.set(key as string, value as string);
        return null;
      },
    });
    await expect(saveOnboardingLanguage(client, "ko")).rejects.toThrow("disk full");
    expect(fake.settings.has("include_translations_in_cloud_decompose")).toBe(false);
    await saveOnboardingLanguage(client, "en");
    expect(fake.settings.get("app_language")).toBe("en");
  });
});
