// The names the sync engine uses inside the drive's application area.

export const SALT_OBJECT_NAME = "_e2ee_salt";
export const MANIFEST_OBJECT_NAME = "sync_manifest.json.enc";
/**
 * Present on the drive while a device overwrites it, so that no other device
 * takes the half-emptied drive for a new one. Sealed like every other object;
 * devices that do not know it ignore it as they ignore any unknown name.
 */
export const OVERWRITE_MARKER_NAME = "sync_overwrite.json.enc";
export const BUNDLE_PREFIX = "metadata/";
export const BUNDLE_SUFFIX = ".json.gz.enc";
export const IMAGES_PREFIX = "images/";
/** Where the pull leaves a download (below the data directory) until the back end has checked it. */
export const PULL_STAGING_DIR = "images/sync-incoming";

const ORIGINAL_OBJECT_NAME = /^images\/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\/\1\.(jpg|jpeg|png|webp)$/;

/**
 * Whether a drive object is named as an original of the image store:
 * images/<id>/<id>.<ext>. Only such objects are downloaded, and the back end
 * writes one only where a live image row names exactly that path.
 */
export function isOriginalObjectName(name: string): boolean {
  return ORIGINAL_OBJECT_NAME.test(name);
}

export function bundleObjectName(deviceId: string): string {
  return `${BUNDLE_PREFIX}${deviceId}${BUNDLE_SUFFIX}`;
}

/** The writing device's id when the name is a bundle's, else null. */
export function bundleDeviceId(name: string): string | null {
  if (!name.startsWith(BUNDLE_PREFIX) || !name.endsWith(BUNDLE_SUFFIX)) return null;
  const middle = name.slice(BUNDLE_PREFIX.length, name.length - BUNDLE_SUFFIX.length);
  if (name.length < BUNDLE_PREFIX.length + BUNDLE_SUFFIX.length) return null;
  if (middle === "" || middle.includes("/")) return null;
  return middle;
}

const RESERVED_DEVICE_NAME = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
const SEGMENT_CHARS = /^[A-Za-z0-9._-]+$/;

/**
 * Whether a relative path from the drive may name a file in the local image
 * store: plain segments only, no way up, nothing a Windows file system would
 * treat specially. The back end applies the same rule.
 */
export function isSafeStoragePath(path: string): boolean {
  if (path === "") return false;
  return path.split("/").every((segment) => {
    if (segment === "" || segment === "." || segment === "..") return false;
    if (segment.endsWith(".")) return false;
    if (!SEGMENT_CHARS.test(segment)) return false;
    const stem = segment.split(".")[0]!;
    return !RESERVED_DEVICE_NAME.test(stem);
  });
}
