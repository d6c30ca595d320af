// Failures of connecting and unlocking, told apart by name on the settings page.

export class SignInTimeoutError extends Error {
  constructor() {
    super("Sign-in timed out — please try connecting again.");
    this.name = "SignInTimeoutError";
  }
}

export class SignInDeniedError extends Error {
  readonly providerError: string;
  constructor(providerError: string) {
    super(`The provider denied the request: ${providerError}`);
    this.name = "SignInDeniedError";
    this.providerError = providerError;
  }
}

export class SignInNetworkError extends Error {
  constructor(detail: string) {
    super(`Could not reach the sign-in service: ${detail}`);
    this.name = "SignInNetworkError";
  }
}

export class NeedsUnlockError extends Error {
  constructor() {
    super("Sync is connected but locked — unlock with your passphrase first.");
    this.name = "NeedsUnlockError";
  }
}

export class NeedsPassphraseError extends Error {
  constructor() {
    super("This device needs the E2EE passphrase to unlock sync.");
    this.name = "NeedsPassphraseError";
  }
}

export class NeedsSetupError extends Error {
  constructor() {
    super("There is no backup on this drive yet — choose how the first one is protected.");
    this.name = "NeedsSetupError";
  }
}

export class ExistingBackupError extends Error {
  constructor() {
    super("This drive already has a backup, so a new one can't be set up on it. Reconnect to restore it.");
    this.name = "ExistingBackupError";
  }
}

/** Another device set up a backup on the drive while this one was choosing; unlocking opens it. */
export class BackupSetUpElsewhereError extends Error {
  constructor() {
    super(
      "Another device has just set up a backup on this drive, so this device didn't set up one of its own. Unlock that backup instead: with its passphrase, or by itself if it uses Standard mode.",
    );
    this.name = "BackupSetUpElsewhereError";
  }
}

export const CALLBACK_MISMATCH_MESSAGE = "Sign-in callback was missing a code or had a mismatched state.";
export const NO_REFRESH_TOKEN_MESSAGE = "The provider did not return a refresh token — try disconnecting and reconnecting.";
export const PASSPHRASE_REQUIRED_MESSAGE = "End-to-end encrypted sync needs a passphrase.";
