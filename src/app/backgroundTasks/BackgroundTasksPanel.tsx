import { useEffect, useState } from "react";

import { useI18n } from "../../shared/i18n";
import { useAppNavigation } from "../../shared/navigation";
import { AlertCircleIcon, CheckIcon, Modal, TASKS_RESERVED_HEIGHT_PROPERTY, usePublishedHeight } from "../../shared/ui";
import { taskPercent, taskProgressText, taskStatusText } from "./taskReports";
import { backgroundTaskStore, useBackgroundTasks, type BackgroundTaskItem } from "./taskStore";

import "./backgroundTasks.css";

export { BackgroundTaskSources } from "./taskSources";
export { backgroundTaskStore, useBackgroundTasks } from "./taskStore";
export type { BackgroundTaskItem } from "./taskStore";

/** How long a completed card stays fully visible, and when it is gone. */
export const COMPLETED_FADE_DELAY_MS = 2500;
export const COMPLETED_DISMISS_DELAY_MS = 2900;

const selectAll = (tasks: readonly BackgroundTaskItem[]) => tasks;

export function TaskStatusIcon({ task }: { task: BackgroundTaskItem }) {
  if (task.status === "completed") {
    return (
      <span className="task-status-icon task-status-icon--done" aria-hidden="true">
        <CheckIcon size={14} />
      </span>
    );
  }
  if (task.status === "error") {
    return (
      <span className="task-status-icon task-status-icon--error" aria-hidden="true">
        <AlertCircleIcon size={14} />
      </span>
    );
  }
  return <span className="task-spinner" aria-hidden="true" />;
}

export function TaskProgressBar({ task, label }: { task: BackgroundTaskItem; label: string }) {
  const value = task.status === "completed" ? 100 : taskPercent(task.progress);
  return (
    <div
      className="task-progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
    >
      <div
        className="task-progress__fill"
        data-error={task.status === "error" ? "true" : undefined}
        style={{ width: `${value}%` }}
      />
    </div>
  );
}

export function BackgroundTaskCard({
  task,
  onOpen,
}: {
  task: BackgroundTaskItem;
  onOpen: (task: BackgroundTaskItem) => void;
}) {
  const { t, locale } = useI18n();
  const texts = t.backgroundTasks;
  const [fading, setFading] = useState(false);

  useEffect(() => {
    setFading(false);
    if (task.status !== "completed") return;
    const fade = setTimeout(() => setFading(true), COMPLETED_FADE_DELAY_MS);
    const dismiss = setTimeout(
      () => backgroundTaskStore.dismissTask(task.id),
      COMPLETED_DISMISS_DELAY_MS,
    );
    return () => {
      clearTimeout(fade);
      clearTimeout(dismiss);
    };
  }, [task.id, task.status, task.finishedAt]);

  const status = taskStatusText(task, texts, locale);
  const text = task.type === "sync" && task.label ? `${task.label}: ${status}` : status;
  const tooltip = task.type === "sync" ? texts.openSync : texts.openDetails;
  const showMessage =
    task.message !== undefined &&
    task.message !== "" &&
    (task.status === "error" || task.status === "completed");

  return (
    <div className="background-task-card" data-status={task.status} data-fading={fading ? "true" : undefined}>
      <button
        type="button"
        className="background-task-card__main"
        title={tooltip}
        aria-label={`${text}. ${tooltip}`}
        onClick={() => onOpen(task)}
      >
        <span className="background-task-card__line">
          <TaskStatusIcon task={task} />
          <span className="background-task-card__text">{text}</span>
        </span>
        {task.status === "running" && <TaskProgressBar task={task} label={text} />}
        {showMessage && <span className="background-task-card__message">{task.message}</span>}
      </button>
      {task.status === "error" && task.onRetry && (
        <button
          type="button"
          className="background-task-card__retry icon-button"
          onClick={() => {
            const retry = task.onRetry;
            backgroundTaskStore.dismissTask(task.id);
            retry?.();
          }}
        >
          {texts.retry}
        </button>
      )}
      {task.status === "error" && (
        <button
          type="button"
          className="background-task-card__dismiss"
          title={texts.dismiss}
          aria-label={texts.dismiss}
          onClick={() => backgroundTaskStore.dismissTask(task.id)}
        >
          ×
        </button>
      )}
    </div>
  );
}

export function BackgroundTaskDetailsDialog({
  task,
  onClose,
}: {
  task: BackgroundTaskItem;
  onClose: () => void;
}) {
  const { t, locale } = useI18n();
  const texts = t.backgroundTasks;
  const title = task.type === "translate" ? texts.detail.translateTitle : texts.detail.decomposeTitle;
  const plain = taskStatusText({ ...task, progress: { current: 0, total: 0 } }, texts, locale);
  const progressText = taskProgressText(task, texts, locale);
  const running = task.status === "running";
  const hint = task.type === "translate" ? texts.detail.translateHint : texts.detail.decomposeHint;

  return (
    <Modal
      title={title}
      onCancel={onClose}
      width={420}
      footer={
        <div className="background-task-dialog__actions">
          {running && task.onCancel && (
            <button
              type="button"
              className="icon-button background-task-dialog__stop"
              onClick={() => {
                backgroundTaskStore.cancelTask(task.id);
                onClose();
              }}
            >
              {texts.detail.stop}
            </button>
          )}
          <button type="button" className="icon-button" onClick={onClose}>
            {texts.detail.close}
          </button>
        </div>
      }
    >
      <div className="background-task-dialog">
        <p className="background-task-dialog__status">{plain}</p>
        {task.progress.total > 0 && (
          <>
            <TaskProgressBar task={task} label={progressText} />
            <p>{progressText}</p>
          </>
        )}
        {task.message && <p>{task.message}</p>}
        {running && <p className="background-task-dialog__hint">{hint}</p>}
      </div>
    </Modal>
  );
}

/** The stack of background-task cards in the bottom-right corner. */
export function BackgroundTasksPanel() {
  const tasks = useBackgroundTasks(selectAll);
  const { goToSettings } = useAppNavigation();
  const [selected, setSelected] = useState<{ id: string; startedAt: number } | null>(null);
  // The main area ends above the cards, so none lies over a vault card.
  const panelRef = usePublishedHeight<HTMLDivElement>(TASKS_RESERVED_HEIGHT_PROPERTY, tasks.length > 0);

  const selectedTask =
    selected === null
      ? undefined
      : tasks.find((task) => task.id === selected.id && task.startedAt === selected.startedAt);

  const open = (task: BackgroundTaskItem) => {
    if (task.type === "sync") goToSettings({ category: "sync" });
    else setSelected({ id: task.id, startedAt: task.startedAt });
  };

  if (tasks.length === 0) return null;
  return (
    <>
      <div className="background-tasks-panel" role="status" aria-live="polite" ref={panelRef}>
        {tasks.map((task) => (
          <BackgroundTaskCard key={task.id} task={task} onOpen={open} />
        ))}
      </div>
      {selectedTask && (
        <BackgroundTaskDetailsDialog task={selectedTask} onClose={() => setSelected(null)} />
      )}
    </>
  );
}
