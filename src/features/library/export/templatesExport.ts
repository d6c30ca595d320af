import type {
  Persona,
  PromptTemplate,
  PromptTemplateTag,
  TemplateFolder,
} from "../../../ipc/bindings.generated";

export const TEMPLATES_EXPORT_FORMAT = "corvana.templates";
export const TEMPLATES_EXPORT_VERSION = 1;

export interface ExportedFolder {
  id: string;
  name: string;
  parentId: string | null;
}

export interface ExportedTemplate {
  id: string;
  title: string;
  description: string | null;
  tags: PromptTemplateTag[];
  variables: string[];
  folderId: string | null;
  folderPath: string[];
  personaId: string | null;
  personaName: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface TemplatesExportFile {
  format: typeof TEMPLATES_EXPORT_FORMAT;
  version: typeof TEMPLATES_EXPORT_VERSION;
  exportedAt: string;
  folders: ExportedFolder[];
  templates: ExportedTemplate[];
}

const STORED_STAMP = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;

/** "YYYY-MM-DD HH:MM:SS" (UTC) → "YYYY-MM-DDTHH:MM:SSZ"; other forms unchanged. */
export function toIsoUtcStamp(stamp: string): string {
  return STORED_STAMP.test(stamp) ? `${stamp.replace(" ", "T")}Z` : stamp;
}

/**
 * The folders from the top level down to `folderId`, walking up through the
 * live folders and stopping at a folder already on the path (a cycle from
 * sync must not hang the export).
 */
export function folderChain(
  folderId: string | null,
  foldersById: ReadonlyMap<string, TemplateFolder>,
): TemplateFolder[] {
  const chain: TemplateFolder[] = [];
  const seen = new Set<string>();
  let current = folderId === null ? undefined : foldersById.get(folderId);
  while (current && !seen.has(current.id)) {
    seen.add(current.id);
    chain.push(current);
    current = current.parentId === null ? undefined : foldersById.get(current.parentId);
  }
  return chain.reverse();
}

/**
 * The templates export object, or null when it would hold no template.
 * `onlyId` narrows the export to one template.
 */
export function buildTemplatesExport(
  templates: readonly PromptTemplate[],
  folders: readonly TemplateFolder[],
  personas: readonly Persona[],
  moment: Date,
  onlyId?: string | null,
): TemplatesExportFile | null {
  const liveFolders = new Map(
    folders.filter((folder) => !folder.isDeleted).map((folder) => [folder.id, folder]),
  );
  const livePersonas = new Map(
    personas.filter((persona) => !persona.isDeleted).map((persona) => [persona.id, persona]),
  );
  const chosen = templates.filter(
    (template) =>
      !template.isDeleted && (onlyId === undefined || onlyId === null || template.id === onlyId),
  );
  if (chosen.length === 0) return null;

  const exportedFolderIds = new Set<string>();
  const orderedFolders: TemplateFolder[] = [];
  const exportedTemplates = chosen.map((template): ExportedTemplate => {
    const chain = folderChain(template.folderId, liveFolders);
    for (const folder of chain) {
      if (!exportedFolderIds.has(folder.id)) {
        exportedFolderIds.add(folder.id);
        orderedFolders.push(folder);
      }
    }
    const persona = template.personaId === null ? undefined : livePersonas.get(template.personaId);
    return {
      id: template.id,
      title: template.title,
      description: template.description,
      tags: template.tags.map((tag) => ({
        text: tag.text,
        category: tag.category ?? null,
        translation: tag.translation ?? null,
      })),
      variables: [...template.variables],
      folderId:
        template.folderId !== null && liveFolders.has(template.folderId) ? template.folderId : null,
      folderPath: chain.map((folder) => folder.name),
      personaId: persona ? persona.id : null,
      personaName: persona ? persona.name : null,
      createdAt: toIsoUtcStamp(template.createdAt),
      updatedAt: toIsoUtcStamp(template.updatedAt),
    };
  });

  return {
    format: TEMPLATES_EXPORT_FORMAT,
    version: TEMPLATES_EXPORT_VERSION,
    exportedAt: moment.toISOString(),
    folders: orderedFolders.map((folder) => ({
      id: folder.id,
      name: folder.name,
      parentId:
        folder.parentId !== null &&
        folder.parentId !== folder.id &&
        exportedFolderIds.has(folder.parentId)
          ? folder.parentId
          : null,
    })),
    templates: exportedTemplates,
  };
}

/** The file text: two-space indentation and one final line break. */
export function serializeTemplatesExport(file: TemplatesExportFile): string {
  return `${JSON.stringify(file, null, 2)}\n`;
}
