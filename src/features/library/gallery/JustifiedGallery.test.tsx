import { cleanup, render } from "@testing-library/react";
import { createRef, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { MainScrollContext } from "../../../shared/MainScrollContext";
import { JustifiedGallery } from "./JustifiedGallery";

afterEach(() => cleanup());

const container = document.createElement("div");
const scrollRef = createRef<HTMLElement | null>() as { current: HTMLElement | null };
scrollRef.current = container;

function Frame({ children }: { children: ReactNode }) {
  return <MainScrollContext.Provider value={scrollRef}>{children}</MainScrollContext.Provider>;
}

function gallery(items: string[], resetScrollKey: string) {
  return (
    <Frame>
      <JustifiedGallery
        items={items}
        getKey={(i) => i}
        getAspectRatio={() => 1}
        cardChromeHeightPx={32}
        targetRowHeightPx={300}
        renderItem={(i) => <span>{i}</span>}
        resetScrollKey={resetScrollKey}
        hasMore
        isLoadingMore={false}
        onLoadMore={() => undefined}
      />
    </Frame>
  );
}

describe("JustifiedGallery", () => {
  it("scrolls back to the top for a new filter but not for more results", () => {
    const { rerender } = render(gallery(["a"], "all|||"));
    container.scrollTop = 480;

    rerender(gallery(["a", "b", "c"], "all|||"));
    expect(container.scrollTop).toBe(480);

    rerender(gallery(["a"], "all||AND|cat|"));
    expect(container.scrollTop).toBe(0);
  });

  it("says when more results are loading", () => {
    const { getByText } = render(
      <Frame>
        <JustifiedGallery
          items={[]}
          getKey={(i: string) => i}
          getAspectRatio={() => 1}
          cardChromeHeightPx={0}
          targetRowHeightPx={220}
          renderItem={(i) => i}
          isLoadingMore
        />
      </Frame>,
    );
    expect(getByText("Loading more…")).toBeTruthy();
  });
});
