// A stand-in for the back end in tests: answers each command from a table of
// handlers and records every call.

import { setTransport } from "../../ipc/bridge";

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export function installFakeBackend(handlers: Record<string, FakeHandler>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  setTransport({
    invoke: async (command, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) throw `no fake for ${command}`;
      return handler(args);
    },
    listen: async () => () => {},
  });
  return {
    calls,
    called: (command: string) => calls.filter((call) => call.command === command),
    uninstall: () => setTransport(null),
  };
}
