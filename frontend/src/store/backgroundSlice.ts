// Work that runs beside the user: the sync status, the agent links (and what the agent server
// asks of the vault), and the reachability probe. Results that arrive after a lock are dropped.
import type { AgentLink } from "../api/types";
import { agentImports } from "./agentImports";
import type { StoreContext } from "./storeContext";
import type { BackgroundActions } from "./types";

export function backgroundSlice(ctx: StoreContext): BackgroundActions {
  const { set, get, api, runtime } = ctx;
  const agent = agentImports(ctx);

  return {
    async refreshSyncStatus() {
      try {
        const status = await api().syncStatus();
        if (!get().locked) set({ syncStatus: status });
      } catch {
        // background refresh: the next one tries again
      }
    },

    testSync: (url, username, password) => api().syncTest(url, username, password),
    syncNow: () => api().syncNow(),

    // One probe at a time, across lock and unlock: a probe from before the last lock keeps the
    // slot until it settles, its answer is dropped, and the probe asked for meanwhile runs then.
    async refreshReachability() {
      const s = get();
      if (!s.vault || s.locked) return;
      if (runtime.probe) {
        if (runtime.probe.lockCount !== runtime.lockCount) runtime.probeAgain = true;
        return;
      }
      const targets = s.vault.connections
        .filter((c) => c.protocol !== "serial" && c.host.trim() !== "" && c.port >= 1 && c.port <= 65535)
        .map((c) => ({ id: c.id, host: c.host.trim(), port: c.port }));
      if (targets.length === 0) return;
      const mine = { lockCount: runtime.lockCount };
      runtime.probe = mine;
      try {
        const answer = await api().probeHosts(targets);
        if (mine.lockCount === runtime.lockCount && !get().locked) set({ reachability: { ...answer } });
      } catch {
        // ignored: the next probe comes in a minute
      } finally {
        if (runtime.probe === mine) runtime.probe = null;
        if (runtime.probeAgain && !runtime.probe) {
          runtime.probeAgain = false;
          void get().refreshReachability();
        }
      }
    },

    async refreshOmbixAgents() {
      if (get().locked) return;
      let links: AgentLink[];
      try {
        links = await api().ombixAgents();
      } catch {
        if (!get().locked) set({ ombixAgents: {}, ombixAvailable: false });
        return;
      }
      if (get().locked) return;
      const map: Record<string, AgentLink> = {};
      for (const l of links) map[l.connectionId] = l;
      set({ ombixAgents: map, ombixAvailable: true });
      await agent.importSuggestions();
      await agent.applyOperations();
    },
  };
}
