// Platform facts that decide key bindings and their labels.

export function isMacPlatform(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): boolean {
  if (!nav) return false;
  const probe = nav.platform || nav.userAgent || "";
  return /Mac|iPhone|iPad/.test(probe);
}

/** Label of the command modifier: "⌘" on macOS, "Ctrl" elsewhere. */
export function modifierLabel(mac = isMacPlatform()): string {
  return mac ? "⌘" : "Ctrl";
}

/** The command modifier is Command on macOS and Ctrl elsewhere. */
export function hasCommandModifier(ev: { metaKey: boolean; ctrlKey: boolean }, mac = isMacPlatform()): boolean {
  return mac ? ev.metaKey : ev.ctrlKey;
}

export function cycleKeysLabel(mac = isMacPlatform()): string {
  return mac ? "⌘⌥← / ⌘⌥→" : "Ctrl+Alt+← / →";
}

export function fullscreenKeyLabel(mac = isMacPlatform()): string {
  return mac ? "⌃⌘F" : "F11";
}

export function inputLinkKeyLabel(mac = isMacPlatform()): string {
  return mac ? "⌘⇧L" : "Ctrl+Maj+L";
}
