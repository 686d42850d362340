// Open session tabs, the active one, and the split view with its linked input.
import { cachedDeviceId } from "../api/deviceId";
import { mapConnections } from "../core/recordEdits";
import { isTerminalProtocol, newId, nowIso, recordUsage } from "../core/vaultDoc";
import { runPendingSaves } from "./pendingSaves";
import type { StoreContext } from "./storeContext";
import type { OpenSession, SessionsActions } from "./types";

export function sessionsSlice({ set, get, edit }: StoreContext): SessionsActions {
  const findSession = (connectionId: string) => get().sessions.find((s) => s.connectionId === connectionId);

  return {
    async openConnectionSession(connectionId) {
      // An edit the editor still holds back is what the user sees: the session opens on it, and
      // the core reads the record only after that save.
      runPendingSaves();
      const vault = get().vault;
      const c = vault?.connections.find((x) => x.id === connectionId);
      if (!vault || !c) return;
      const existing = findSession(connectionId);
      if (existing) {
        set({ activeSessionId: existing.id });
        return;
      }
      const session: OpenSession = {
        id: newId(),
        connectionId,
        title: c.name,
        protocol: c.protocol,
        host: c.host,
        port: c.port,
        status: c.protocol === "serial" ? "connected" : "connecting",
        ...(c.username ? { username: c.username } : {}),
      };
      set((s) => ({ sessions: [...s.sessions, session], activeSessionId: session.id }));
      const deviceId = await cachedDeviceId();
      if (get().locked) return;
      const now = nowIso();
      // Counting a use does not change the record's modifiedAt.
      edit((v) => mapConnections(v, new Set([connectionId]), (x) => recordUsage(x, deviceId, now)).vault);
    },

    async openConnectionSessions(ids) {
      for (const id of ids) await get().openConnectionSession(id);
    },

    closeSession(id) {
      const s = get();
      if (!s.sessions.some((x) => x.id === id)) return;
      const sessions = s.sessions.filter((x) => x.id !== id);
      let partner: string | null = null;
      let split = s.split;
      let inputLinked = s.inputLinked;
      if (split && (split.left === id || split.right === id)) {
        partner = split.left === id ? split.right : split.left;
        split = null;
        inputLinked = false;
      }
      let active = s.activeSessionId;
      if (active === id) {
        if (partner && sessions.some((x) => x.id === partner)) active = partner;
        else active = sessions.length > 0 ? sessions[sessions.length - 1].id : null;
      }
      set({ sessions, split, inputLinked, activeSessionId: active });
    },

    setActiveSession: (activeSessionId) => set({ activeSessionId }),
    setSessionStatus: (id, status) =>
      set((s) => ({ sessions: s.sessions.map((x) => (x.id === id && x.status !== status ? { ...x, status } : x)) })),

    cycleSession(direction) {
      const { sessions, activeSessionId } = get();
      const n = sessions.length;
      if (n === 0) return;
      let i = sessions.findIndex((x) => x.id === activeSessionId);
      if (i < 0) i = direction === 1 ? -1 : 0;
      set({ activeSessionId: sessions[(i + direction + n) % n].id });
    },

    showSideBySide(a, b) {
      const s = get();
      if (a === b) return;
      const sa = s.sessions.find((x) => x.id === a);
      const sb = s.sessions.find((x) => x.id === b);
      if (!sa || !sb || !isTerminalProtocol(sa.protocol) || !isTerminalProtocol(sb.protocol)) return;
      const same = s.split !== null && s.split.left === a && s.split.right === b;
      set({ split: { left: a, right: b }, activeSessionId: a, inputLinked: same ? s.inputLinked : false });
    },

    async openConnectionsSideBySide(a, b) {
      await get().openConnectionSession(a);
      await get().openConnectionSession(b);
      const sa = findSession(a);
      const sb = findSession(b);
      if (sa && sb) get().showSideBySide(sa.id, sb.id);
    },

    closeSplit: () => set({ split: null, inputLinked: false }),
    toggleInputLink() {
      const { split, activeSessionId, inputLinked } = get();
      if (!split || (activeSessionId !== split.left && activeSessionId !== split.right)) return;
      set({ inputLinked: !inputLinked });
    },
  };
}
