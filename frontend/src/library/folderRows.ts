import type { Folder } from "../api/types";
import type { FolderNode } from "../core/vaultDoc";

export interface FolderRow {
  folder: Folder;
  depth: number;
  hasChildren: boolean;
}

/** Rows of the sidebar tree, parents first; a collapsed folder hides its descendants. */
export function visibleFolderRows(tree: readonly FolderNode[], collapsed: ReadonlySet<string>): FolderRow[] {
  const rows: FolderRow[] = [];
  const seen = new Set<string>();
  const walk = (nodes: readonly FolderNode[], depth: number) => {
    for (const node of nodes) {
      // Duplicate ids from a bad merge must not make the walk endless.
      if (seen.has(node.folder.id)) continue;
      seen.add(node.folder.id);
      rows.push({ folder: node.folder, depth, hasChildren: node.children.length > 0 });
      if (!collapsed.has(node.folder.id)) walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return rows;
}
