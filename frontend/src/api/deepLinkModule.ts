// Loaded on first use: the links that started the program and the ones that come later.
import { invokeCommand, listenEvent } from "./transport";

export function getCurrent(): Promise<unknown> {
  return invokeCommand("plugin:deep-link|get_current");
}

export function onOpenUrl(callback: (payload: unknown) => void): Promise<() => void> {
  return listenEvent("deep-link://new-url", callback);
}
