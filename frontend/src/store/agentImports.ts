// What the agent server asks of the vault, claimed after each refresh of the agent links:
// discovered hosts to import and maintenance operations. Claimed items are ours from here on:
// a failure loses them, and the next refresh starts again.
import { applyAgentOperations, importAgentSuggestions, namesToResolve, type Resolved } from "../core/agentEdits";
import { restoreConnections } from "../core/recordEdits";
import { nowIso } from "../core/vaultDoc";
import type { StoreContext } from "./storeContext";

export function agentImports({ set, get, api, edit }: StoreContext) {
  const usable = () => !get().locked && get().vault !== null;

  const resolve = async (names: string[]): Promise<Resolved> => {
    if (names.length === 0) return {};
    try {
      return (await api().resolveHosts(names)) ?? {};
    } catch {
      return {};
    }
  };

  const importSuggestions = async () => {
    try {
      const suggestions = await api().ombixClaimSuggestions();
      if (!Array.isArray(suggestions) || suggestions.length === 0 || !usable()) return;
      const extra = suggestions
        .map((x) => (x.host ?? "").trim().toLowerCase())
        .filter((h) => h !== "" && !/^[\d.:]+$/.test(h));
      const names = [...new Set([...namesToResolve(get().vault!, []), ...extra])];
      const resolved = await resolve(names);
      if (!usable()) return;
      const r = importAgentSuggestions(get().vault!, suggestions, resolved);
      if (r.added > 0) {
        edit(() => r.vault);
        get().pushToast(`Ombix a ajouté ${r.added} connexion${r.added > 1 ? "s" : ""} dans « homelab » (identifiants à compléter)`);
      }
    } catch {
      // ignored
    }
  };

  const applyOperations = async () => {
    try {
      const operations = await api().ombixClaimOperations();
      if (!Array.isArray(operations) || operations.length === 0 || !usable()) return;
      const resolved = await resolve(namesToResolve(get().vault!, operations));
      if (!usable()) return;
      const before = get().vault!;
      const r = applyAgentOperations(before, operations, resolved);
      if (r.changed) {
        edit(() => r.vault);
        const sel = get().selectedConnectionId;
        if (sel && r.removedIds.includes(sel)) set({ selectedConnectionId: null });
      }
      const message = "Ombix : " + r.results.map((x) => x.summary).join(" · ");
      if (r.removedIds.length > 0) {
        // Records the agent removed can be brought back as the user's own deletions can.
        const gone = new Set(r.removedIds);
        const removed = before.connections.filter((c) => gone.has(c.id));
        const histories = (before.history ?? []).filter((h) => gone.has(h.connectionId));
        get().pushToast(message, "Annuler", () => {
          const current = get().vault;
          if (!current || get().locked) return;
          const back = restoreConnections(current, removed, histories, nowIso());
          if (back.restored.length > 0) edit(() => back.vault);
        });
      } else {
        get().pushToast(message);
      }
      api()
        .ombixReportOperations(r.results)
        .catch(() => {});
    } catch {
      // ignored
    }
  };

  return { importSuggestions, applyOperations };
}
