// Where each drive and its sign-in service live, and which OAuth client this
// build signs in as. Build variables override the defaults, so a build can
// use its own registration (or a local stand-in service) without code changes.
// A build without a client of its own signs in as the client the user
// registered and entered in the sync settings (`OAuthClient`).
// The Google "client secret" of an installed-application registration is not
// a secret in the usual sense (every copy of the app carries it), but it
// still comes from the build rather than from the source.

export interface GoogleDriveConfig {
  authorizeEndpoint: string;
  tokenEndpoint: string;
  apiBase: string;
  uploadBase: string;
  clientId: string;
  clientSecret: string;
  scope: string;
}

/** An OAuth client registration: the id, and the secret where the service issues one. */
export interface OAuthClient {
  clientId: string;
  clientSecret: string;
}

export interface OneDriveConfig {
  authorizeEndpoint: string;
  tokenEndpoint: string;
  apiBase: string;
  clientId: string;
  scope: string;
}

type Env = Record<string, string | boolean | undefined>;

function pick(env: Env, key: string, fallback: string): string {
  const value = env[key];
  return typeof value === "string" && value.trim() !== "" ? value.trim() : fallback;
}

function trimSlash(url: string): string {
  return url.replace(/\/+$/, "");
}

export const ONEDRIVE_SCOPE = "Files.ReadWrite.AppFolder offline_access";

export function googleDriveConfig(env: Env = import.meta.env as Env): GoogleDriveConfig {
  return {
    authorizeEndpoint: pick(env, "VITE_GOOGLE_OAUTH_AUTHORIZE_URL", "https://accounts.google.com/o/oauth2/v2/auth"),
    tokenEndpoint: pick(env, "VITE_GOOGLE_OAUTH_TOKEN_URL", "https://oauth2.googleapis.com/token"),
    apiBase: trimSlash(pick(env, "VITE_GOOGLE_DRIVE_API_BASE", "https://www.googleapis.com/drive/v3")),
    uploadBase: trimSlash(pick(env, "VITE_GOOGLE_DRIVE_UPLOAD_BASE", "https://www.googleapis.com/upload/drive/v3")),
    clientId: pick(env, "VITE_GOOGLE_OAUTH_CLIENT_ID", ""),
    clientSecret: pick(env, "VITE_GOOGLE_OAUTH_CLIENT_SECRET", ""),
    scope: pick(env, "VITE_GOOGLE_DRIVE_SCOPE", "https://www.googleapis.com/auth/drive.appdata"),
  };
}

export function oneDriveConfig(env: Env = import.meta.env as Env): OneDriveConfig {
  return {
    authorizeEndpoint: pick(
      env,
      "VITE_ONEDRIVE_OAUTH_AUTHORIZE_URL",
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
    ),
    tokenEndpoint: pick(env, "VITE_ONEDRIVE_OAUTH_TOKEN_URL", "https://login.microsoftonline.com/common/oauth2/v2.0/token"),
    apiBase: trimSlash(pick(env, "VITE_ONEDRIVE_API_BASE", "https://graph.microsoft.com/v1.0")),
    clientId: pick(env, "VITE_ONEDRIVE_CLIENT_ID", ""),
    scope: pick(env, "VITE_ONEDRIVE_SCOPE", ONEDRIVE_SCOPE),
  };
}
