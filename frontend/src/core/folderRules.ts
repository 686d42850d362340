export interface FolderColor {
  color: string;
  label: string;
}

export const FOLDER_COLORS: readonly FolderColor[] = [
  { color: "#4C8CFF", label: "Bleu" },
  { color: "#9B8CFF", label: "Violet" },
  { color: "#E06CB0", label: "Rose" },
  { color: "#FF6B7D", label: "Rouge" },
  { color: "#F2994A", label: "Orange" },
  { color: "#E8C050", label: "Jaune" },
  { color: "#3FBF7F", label: "Vert" },
  { color: "#3BB8C9", label: "Turquoise" },
  { color: "#98A0B3", label: "Gris" },
];

/** Stored colours may come in any case from other devices. */
export function isSameColor(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  return a.toUpperCase() === b.toUpperCase();
}

export function deleteFolderMessage(name: string, count: number): string {
  const what = count > 0 ? ` et ses ${count} connexion${count > 1 ? "s" : ""}` : "";
  return `« ${name} »${what}, ainsi que ses sous-dossiers, seront supprimés définitivement.`;
}
