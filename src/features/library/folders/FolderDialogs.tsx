import { useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from "react";

import { interpolate, useI18n, type Dictionary } from "../../../shared/i18n";
import { ConfirmDialog, Modal, swallowComposingEnter, useToast } from "../../../shared/ui";
import { userFacingErrorText } from "../../../ipc/errorText";
import {
  useCreateTemplateFolder,
  useDeleteTemplateFolder,
  useMoveTemplateFolder,
  useRenameTemplateFolder,
} from "./folderQueries";
import { FolderTreePicker } from "./FolderPicker";
import {
  checkFolderName,
  defaultFolderName,
  folderPath,
  forbiddenMoveTargets,
  MAX_FOLDER_NAME_LENGTH,
  nameTakenAt,
  planFolderChange,
  type FolderChangePlan,
  type FolderNameProblem,
  type TemplateTree,
} from "./tree";

type PlanProblem = Extract<FolderChangePlan, { ok: false }>["problem"];

/** The message of a check that failed before anything was sent. */
export function folderProblemText(t: Dictionary, problem: FolderNameProblem | PlanProblem, name?: string): string {
  const texts = t.promptTemplates;
  switch (problem) {
    case "folderNameTooLong":
      return interpolate(texts.folderNameTooLong, { max: MAX_FOLDER_NAME_LENGTH });
    case "folderNameTaken":
      return interpolate(texts.folderNameTaken, { name: name ?? "" });
    default:
      return texts[problem];
  }
}

function backendText(error: unknown): string {
  // Folder dialogs show the back end's text as it comes, prefix included.
  return userFacingErrorText(error);
}

function useSelectedOnMount() {
  const ref = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return ref;
}

export interface NewFolderDialogProps {
  tree: TemplateTree;
  parentId: string | null;
  onClose: () => void;
  onCreated: (folderId: string, parentId: string | null) => void;
}

export function NewFolderDialog({ tree, parentId, onClose, onCreated }: NewFolderDialogProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const { showToast } = useToast();
  const create = useCreateTemplateFolder();
  const [name, setName] = useState(() => defaultFolderName(tree, parentId));
  const [error, setError] = useState<string | null>(null);
  const inputRef = useSelectedOnMount();
  const parent = parentId === null ? undefined : tree.nodesById.get(parentId);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (create.isPending) return;
    const checked = checkFolderName(name);
    if (checked.problem) {
      setError(folderProblemText(t, checked.problem));
      return;
    }
    if (nameTakenAt(tree, parentId, checked.name)) {
      setError(folderProblemText(t, "folderNameTaken", checked.name));
      return;
    }
    try {
      const folder = await create.mutateAsync({ parentId, name: checked.name });
      showToast(interpolate(texts.folderCreated, { name: folder.name }), "success");
      onCreated(folder.id, parentId);
      onClose();
    } catch (failure) {
      setError(backendText(failure));
    }
  };

  return (
    <Modal
      title={parent ? interpolate(texts.newFolderIn, { name: parent.folder.name }) : texts.newFolder}
      onCancel={onClose}
      footer={
        <>
          <button type="button" className="tpl-btn" onClick={onClose}>
            {texts.cancel}
          </button>
          <button
            type="submit"
            form="new-folder-form"
            className="tpl-btn tpl-btn-accent"
            disabled={create.isPending}
          >
            {texts.createButton}
          </button>
        </>
      }
    >
      <form id="new-folder-form" onSubmit={submit} className="folder-dialog-form">
        <input
          ref={inputRef}
          className="tpl-input"
          value={name}
          placeholder={texts.folderNamePlaceholder}
          aria-label={texts.folderNamePlaceholder}
          aria-invalid={error !== null}
          onChange={(event) => {
            setName(event.target.value);
            setError(null);
          }}
          onKeyDown={swallowComposingEnter}
        />
        {error && (
          <p className="folder-dialog-error" role="alert">
            {error}
          </p>
        )}
      </form>
    </Modal>
  );
}

export interface FolderSettingsDialogProps {
  tree: TemplateTree;
  folderId: string;
  onClose: () => void;
  /** After a move, so the new parent can be opened. */
  onMoved: (parentId: string | null) => void;
  onDeleted: () => void;
}

export function FolderSettingsDialog({ tree, folderId, onClose, onMoved, onDeleted }: FolderSettingsDialogProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const { showToast } = useToast();
  const rename = useRenameTemplateFolder();
  const move = useMoveTemplateFolder();
  const remove = useDeleteTemplateFolder();
  const node = tree.nodesById.get(folderId);
  const [name, setName] = useState(node?.folder.name ?? "");
  const [place, setPlace] = useState<string | null>(node?.parentId ?? null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const inputRef = useSelectedOnMount();
  const forbidden = useMemo(() => forbiddenMoveTargets(tree, folderId), [tree, folderId]);

  if (!node) return null;
  const folderName = node.folder.name;
  const unchanged = name.trim() === folderName && place === node.parentId;

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (working || unchanged) return;
    const plan = planFolderChange(tree, folderId, name, place);
    if (!plan.ok) {
      setError(folderProblemText(t, plan.problem, plan.name));
      return;
    }
    setWorking(true);
    setError(null);
    try {
      let moved = false;
      let finalName = folderName;
      for (const step of plan.steps) {
        if (step.kind === "rename") {
          finalName = (await rename.mutateAsync({ id: folderId, name: step.name })).name;
        } else {
          await move.mutateAsync({ id: folderId, parentId: step.parentId });
          moved = true;
        }
      }
      if (moved) {
        onMoved(place);
        showToast(
          interpolate(texts.folderMoved, { name: finalName, path: folderPath(tree, place) }),
          "info",
        );
      }
      onClose();
    } catch (failure) {
      setError(backendText(failure));
    } finally {
      setWorking(false);
    }
  };

  const confirmDelete = async () => {
    if (working) return;
    setWorking(true);
    try {
      const summary = await remove.mutateAsync(folderId);
      const moved = summary.movedTemplates > 0 || summary.movedFolders > 0;
      let message = interpolate(moved ? texts.folderDeletedMoved : texts.folderDeleted, { name: folderName });
      if (summary.renamedFolders > 0) {
        message += ` ${interpolate(texts.folderDeletedRenamed, { count: summary.renamedFolders })}`;
      }
      showToast(message, "info");
      onDeleted();
      onClose();
    } catch (failure) {
      setConfirming(false);
      setError(backendText(failure));
    } finally {
      setWorking(false);
    }
  };

  if (confirming) {
    const isEmpty = node.children.length === 0 && node.templates.length === 0;
    return (
      <ConfirmDialog
        title={texts.deleteFolder}
        width={440}
        cancelLabel={texts.cancel}
        confirmLabel={texts.deleteFolder}
        confirmDisabled={working}
        initialFocus="cancel"
        onCancel={() => setConfirming(false)}
        onConfirm={() => void confirmDelete()}
      >
        <p className="dialog-text">{interpolate(texts.deleteFolderConfirm, { name: folderName })}</p>
        <p className="folder-dialog-note">
          {isEmpty
            ? texts.deleteFolderEmpty
            : interpolate(texts.deleteFolderMovesContents, {
                templates: node.templates.length,
                folders: node.children.length,
              })}
        </p>
      </ConfirmDialog>
    );
  }

  return (
    <Modal title={texts.folderSettingsTitle} width={440} onCancel={onClose}>
      <form id="folder-settings-form" onSubmit={submit} className="folder-dialog-form">
        <label className="tpl-field-label" htmlFor="folder-settings-name">
          {texts.folderNameLabel}
        </label>
        <input
          id="folder-settings-name"
          ref={inputRef}
          className="tpl-input"
          value={name}
          placeholder={texts.folderNamePlaceholder}
          onChange={(event) => {
            setName(event.target.value);
            setError(null);
          }}
          onKeyDown={swallowComposingEnter}
        />
        <span className="tpl-field-label">{texts.locationLabel}</span>
        <FolderTreePicker
          tree={tree}
          value={place}
          disabledIds={forbidden}
          onChange={(next) => {
            setPlace(next);
            setError(null);
          }}
        />
        {error && (
          <p className="folder-dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="tpl-form-buttons">
          <button type="button" className="tpl-btn" onClick={onClose}>
            {texts.cancel}
          </button>
          <button type="submit" className="tpl-btn tpl-btn-accent" disabled={working || unchanged}>
            {texts.save}
          </button>
        </div>
      </form>
      <div className="folder-danger-zone">
        <strong>Danger Zone</strong>
        <br />
        <span>{texts.folderDeleteHint}</span>
        <button type="button" className="tpl-btn tpl-btn-danger" onClick={() => setConfirming(true)}>
          {texts.deleteFolder}
        </button>
      </div>
    </Modal>
  );
}
