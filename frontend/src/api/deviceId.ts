import { getBackend } from "./backend";

export const UNKNOWN_DEVICE = "unknown-device";

let pending: Promise<string> | null = null;

/** The core's device id, asked once per run. */
export function cachedDeviceId(): Promise<string> {
  if (!pending) {
    pending = getBackend()
      .getDeviceId()
      .then((id) => (typeof id === "string" && id ? id : UNKNOWN_DEVICE))
      .catch(() => UNKNOWN_DEVICE);
  }
  return pending;
}

/** Tests only: forget the cached answer. */
export function resetDeviceIdCache(): void {
  pending = null;
}
