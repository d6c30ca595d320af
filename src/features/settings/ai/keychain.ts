// Which secret store the key field's caption names.

export function keychainStoreName(userAgent: string): string {
  if (/mac/i.test(userAgent)) return "macOS Keychain";
  if (userAgent.includes("Windows")) return "Windows Credential Manager";
  return "OS keychain";
}
