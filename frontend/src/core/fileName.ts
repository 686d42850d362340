/** The last component after the last "\" or "/", or the whole text when that is empty. */
export function fileNameOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? "";
  return name === "" ? path : name;
}

export function biometricMethodLabel(method: string | null | undefined): string {
  return method && method.startsWith("touchId") ? "Touch ID" : "Windows Hello";
}
