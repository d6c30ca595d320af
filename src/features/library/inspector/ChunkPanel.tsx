import { useEffect, useMemo, useState } from "react";
import { interpolate, useI18n } from "../../../shared/i18n";
import { Icon } from "../../../shared/ui/Icon";
import { userFacingErrorText } from "../../../ipc/errorText";
import { useDecomposeQueue, type DecomposeTask, type DecomposeUsage } from "../../analysis";
import type { ConnectionErrorKind } from "../../analysis";
import { PROVIDER_DISPLAY_NAMES, type VisionProvider } from "../../analysis";
import { useHostedModelSetting, useSetHostedModelSetting, type HostedProvider } from "../../preferences";
import { useLatestTokenUsageForImage } from "../../usage";
import { useCreatePromptChunk, useDeletePromptChunk, usePromptChunks, useUpdatePromptChunk } from "../data/hooks";
import { ChunkEditor, useLocalCategoryName } from "./ChunkEditor";
import { formatDuration, formatLocalTime, formatStoredTime } from "./inspectorFormat";
import { RedecomposeDialog } from "./RedecomposeDialog";

export interface ChunkPanelProps {
  sourceImageId: string;
  imagePath: string;
  provider: VisionProvider;
  onTagClick: (tag: string) => void;
}

interface UsageShown {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  durationMs: number | null;
  provider: string;
  modelName: string;
  time: string;
}

const isBusy = (task: DecomposeTask | undefined) => task?.status === "pending" || task?.status === "processing";

/** Kinds after which a pinned model is the likely reason nothing else was tried. */
const PINNED_MODEL_KINDS: ReadonlySet<ConnectionErrorKind> = new Set([
  "overloaded",
  "allModelsBusy",
  "modelRetired",
  "noQuota",
  "dailyQuota",
]);

function fromQueue(usage: DecomposeUsage): UsageShown {
  return {
    inputTokens: usage.inputTokens,
    outputTokens: usage.outputTokens,
    totalTokens: usage.totalTokens,
    durationMs: usage.durationMs,
    provider: usage.provider,
    modelName: usage.modelName,
    time: formatIsoTime(usage.createdAt),
  };
}

function formatIsoTime(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : formatLocalTime(date);
}

function Spinner({ label }: { label?: string }) {
  return <span className="inspector-spinner" role="status" aria-label={label} />;
}

function BoltIcon() {
  return (
    <Icon size={12}>
      <path d="M13 2L4 14h7l-1 8 9-12h-7z" />
    </Icon>
  );
}

function BulbIcon() {
  return (
    <Icon size={12}>
      <path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z" />
    </Icon>
  );
}

/** The analysis section of the inspector: progress, results and the chunks. */
export function ChunkPanel({ sourceImageId, imagePath, provider, onTagClick }: ChunkPanelProps) {
  const { t, locale } = useI18n();
  const queue = useDecomposeQueue();
  const chunks = usePromptChunks(sourceImageId);
  const updateChunk = useUpdatePromptChunk();
  const deleteChunk = useDeletePromptChunk();
  const createChunk = useCreatePromptChunk(sourceImageId);
  const localName = useLocalCategoryName();
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [askMode, setAskMode] = useState(false);

  const task = queue.tasks.get(sourceImageId);
  const busy = isBusy(task);
  let busyCount = 0;
  for (const entry of queue.tasks.values()) if (isBusy(entry)) busyCount += 1;

  const queuedUsage = queue.lastUsage.get(sourceImageId);
  const storedUsage = useLatestTokenUsageForImage(sourceImageId, queuedUsage === undefined);
  const usage: UsageShown | null = queuedUsage
    ? fromQueue(queuedUsage)
    : storedUsage.data
      ? {
          inputTokens: storedUsage.data.promptTokens,
          outputTokens: storedUsage.data.completionTokens,
          totalTokens: storedUsage.data.totalTokens,
          durationMs: storedUsage.data.durationMs,
          provider: storedUsage.data.provider,
          modelName: storedUsage.data.modelName,
          time: formatStoredTime(storedUsage.data.createdAt),
        }
      : null;

  // Ids that left the list need no hiding any more.
  useEffect(() => {
    if (!chunks.data) return;
    const present = new Set(chunks.data.map((chunk) => chunk.id));
    setHidden((current) => {
      const kept = [...current].filter((id) => present.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [chunks.data]);

  const visible = useMemo(() => (chunks.data ?? []).filter((chunk) => !hidden.has(chunk.id)), [chunks.data, hidden]);

  const decompose = () => {
    if (visible.length > 0) setAskMode(true);
    else void queue.enqueueDecompose(sourceImageId, imagePath, provider, "replace");
  };

  const commit = (id: string, text: string) => {
    if (text === "") {
      setHidden((current) => new Set(current).add(id));
      // A failed deletion shows the chunk again rather than pretending it is gone.
      deleteChunk.mutate(id, {
        onError: () =>
          setHidden((current) => {
            const next = new Set(current);
            next.delete(id);
            return next;
          }),
      });
    } else {
      updateChunk.mutate({ id, textEn: text });
    }
  };

  const number = (value: number) => value.toLocaleString(locale);
  const failed = !busy && task?.status === "error";

  return (
    <div className="chunk-panel">
      {chunks.isPending ? (
        <p className="chunk-panel-note">Loading saved chunks...</p>
      ) : chunks.isError ? (
        <p role="alert" className="chunk-panel-error">
          {userFacingErrorText(chunks.error)}
        </p>
      ) : null}

      {busy ? (
        <div className="chunk-panel-busy">
          <Spinner />
          <span>
            {task?.kind === "deepen" && task.category
              ? interpolate(t.deepen.running, { category: localName(task.category) })
              : "Analyzing… (running in background)"}
          </span>
          <button type="button" className="icon-button" onClick={() => queue.cancelAnalysis(sourceImageId)}>
            Cancel
          </button>
          {busyCount > 1 && (
            <button type="button" className="icon-button" onClick={queue.cancelAllAnalyses}>
              {`Cancel all (${busyCount})`}
            </button>
          )}
        </div>
      ) : failed && task ? (
        <div className="chunk-panel-failure" role="alert">
          <details>
            <summary>
              {task.connectionError ? t.connectionErrors[task.connectionError.kind] : (task.errorMessage ?? "")}
            </summary>
            {task.connectionError?.detail && <pre className="chunk-panel-detail">{task.connectionError.detail}</pre>}
          </details>
          <PinnedModelTip provider={provider} kind={task.connectionError?.kind} />
          <button type="button" className="accent-glass-button" onClick={decompose}>
            Retry
          </button>
        </div>
      ) : (
        <div className="chunk-panel-start">
          <button type="button" className="accent-glass-button" onClick={decompose}>
            {visible.length > 0 ? "Re-decompose with Vision LLM" : "Decompose with Vision LLM"}
          </button>
          {usage && (
            <div className="chunk-panel-usage">
              <div>{usage.time}</div>
              <div>{`${PROVIDER_DISPLAY_NAMES[usage.provider as VisionProvider] ?? usage.provider} · ${usage.modelName}`}</div>
              <div className="chunk-panel-usage-tokens">
                <BoltIcon />
                {`${number(usage.totalTokens)} tokens (In: ${number(usage.inputTokens)} / Out: ${number(usage.outputTokens)}) · ${formatDuration(usage.durationMs)}`}
              </div>
            </div>
          )}
        </div>
      )}

      {visible.map((chunk) => (
        <ChunkEditor
          key={chunk.id}
          chunk={{ id: chunk.id, category: chunk.category, text: chunk.textEn }}
          disabled={busy}
          onTagClick={onTagClick}
          onCommit={commit}
          onDeepen={(category) => void queue.enqueueDeepen(sourceImageId, imagePath, provider, category)}
        />
      ))}

      {visible.length > 0 && (
        <button
          type="button"
          className="chunk-panel-add"
          disabled={busy || createChunk.isPending}
          style={{ opacity: busy || createChunk.isPending ? 0.6 : 1 }}
          // Keeps the focus where it is on the press: a blank chunk being
          // edited would otherwise close on the blur, shrink, and move this
          // button out from under the pointer before the release.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => createChunk.mutate({ category: "CUSTOM", textEn: "", confidence: 1 })}
        >
          + Add custom chunk
        </button>
      )}
      {createChunk.isError && (
        <p role="alert" className="chunk-panel-error">
          {userFacingErrorText(createChunk.error)}
        </p>
      )}

      {askMode && (
        <RedecomposeDialog
          onCancel={() => setAskMode(false)}
          onChoose={(mode) => {
            setAskMode(false);
            void queue.enqueueDecompose(sourceImageId, imagePath, provider, mode);
          }}
        />
      )}
    </div>
  );
}

const HOSTED: ReadonlySet<string> = new Set(["gemini", "openai", "anthropic"]);

/** Suggests switching a pinned model back to Auto after failures that Auto would have avoided. */
function PinnedModelTip({ provider, kind }: { provider: VisionProvider; kind: ConnectionErrorKind | undefined }) {
  if (!HOSTED.has(provider)) return null;
  return <HostedPinnedModelTip provider={provider as HostedProvider} kind={kind} />;
}

function HostedPinnedModelTip({ provider, kind }: { provider: HostedProvider; kind: ConnectionErrorKind | undefined }) {
  const { t } = useI18n();
  const texts = t.aiProviders.geminiModel;
  const model = useHostedModelSetting(provider);
  const setModel = useSetHostedModelSetting(provider);

  if (setModel.isSuccess) {
    return (
      <p className="chunk-panel-tip">
        <BulbIcon /> {texts.switchedToAuto}
      </p>
    );
  }
  const pinned = model.data;
  if (!kind || !PINNED_MODEL_KINDS.has(kind) || !pinned || pinned === "auto") return null;
  return (
    <p className="chunk-panel-tip">
      <BulbIcon /> {interpolate(texts.pinnedTip, { model: pinned })}{" "}
      <button type="button" className="link-button" disabled={setModel.isPending} onClick={() => setModel.mutate("auto")}>
        {texts.switchToAuto}
      </button>
    </p>
  );
}
