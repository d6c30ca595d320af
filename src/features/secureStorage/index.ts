export { SecureStorageBanner, useSecureStorageStatus } from "./SecureStorageBanner";
export {
  KeychainNoticeDialog,
  KEYCHAIN_NOTICE_STORAGE_KEY,
  hasSeenKeychainNotice,
  markKeychainNoticeSeen,
  type KeychainNoticeDialogProps,
} from "./KeychainNoticeDialog";
