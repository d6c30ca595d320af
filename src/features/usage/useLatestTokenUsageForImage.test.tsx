import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it } from "vitest";
import type { ReactNode } from "react";

import { installFakeBackend } from "../analysis/fakeBackend";
import { useLatestTokenUsageForImage } from "./useLatestTokenUsageForImage";

let backend: ReturnType<typeof installFakeBackend> | null = null;
afterEach(() => {
  cleanup();
  backend?.uninstall();
});

describe("useLatestTokenUsageForImage", () => {
  it("asks only while enabled, under the token-usage root", async () => {
    backend = installFakeBackend({ get_latest_token_usage_for_image: () => ({ id: "u", totalTokens: 9 }) });
    const client = new QueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    );
    const { result, rerender } = renderHook(({ enabled }) => useLatestTokenUsageForImage("img", enabled), {
      wrapper,
      initialProps: { enabled: false },
    });
    expect(backend.calls).toHaveLength(0);
    rerender({ enabled: true });
    await waitFor(() => expect(result.current.data).toMatchObject({ totalTokens: 9 }));
    expect(backend.calls[0]!.args).toEqual({ sourceImageId: "img" });
    await client.invalidateQueries({ queryKey: ["token-usage"] });
    await waitFor(() => expect(backend!.calls).toHaveLength(2));
  });
});
