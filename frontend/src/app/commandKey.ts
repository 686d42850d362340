// Set when an application shortcut used the Command key, so that the RDP pane does not
// forward a lone Command press to the remote desktop.
let used = false;

export function markCommandKeyUsed(): void {
  used = true;
}

/** Reads and clears the mark. */
export function takeCommandKeyUsed(): boolean {
  const was = used;
  used = false;
  return was;
}
