// Pure parts of the terminal search bar.

export type SearchResult = { resultIndex: number; resultCount: number } | null;

export function searchCountText(term: string, result: SearchResult): { text: string; none: boolean } | null {
  if (!term || !result) return null;
  if (result.resultCount === 0) return { text: "Aucun résultat", none: true };
  if (result.resultIndex < 0) return { text: `${result.resultCount}+`, none: false };
  return { text: `${result.resultIndex + 1}/${result.resultCount}`, none: false };
}

export function searchDecorations(light: boolean) {
  return {
    matchBackground: light ? "#FBE7A8" : "#4D4120",
    activeMatchBackground: light ? "#F2B233" : "#C08A22",
    matchOverviewRuler: "#E8C878",
    activeMatchColorOverviewRuler: "#F2B233",
  };
}

/** First line of the selection, the search bar's initial text. */
export function firstLine(selection: string): string {
  return selection.split(/\r?\n/)[0] ?? "";
}
