// A fake back end for tests: answers commands by name and keeps a settings
// table, so tests read what the code stored.

import { setTransport, type IpcTransport } from "../../../ipc/bridge";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBackend {
  settings: Map<string, string>;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  handlers: Record<string, Handler>;
  callsOf(command: string): Array<Record<string, unknown>>;
}

/**
 * Installs the fake as the IPC transport. A handler that throws a string
 * answers the command with that error text, as the back end does.
 */
export function installFakeBackend(handlers: Record<string, Handler> = {}): FakeBackend {
  const settings = new Map<string, string>();
  const calls: FakeBackend["calls"] = [];
  const all: Record<string, Handler> = {
    get_app_setting: ({ key }) => settings.get(key as string) ?? null,
    set_app_setting: ({ key, value }) => {
      settings.set(key as string, value as string);
      return null;
    },
    ...handlers,
  };
  const transport: IpcTransport = {
    async invoke(command, argsJson) {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ command, args });
      const handler = all[command];
      if (!handler) throw `no fake for ${command}`;
      return handler(args);
    },
    async listen() {
      return () => {};
    },
  };
  setTransport(transport);
  return {
    settings,
    calls,
    handlers: all,
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
  };
}
