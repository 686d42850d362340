import { useAppStore } from "../store/appStore";
import { IconSearch } from "../theme/icons";

export function TopBar() {
  const search = useAppStore((s) => s.search);
  return (
    <header className="topbar glass-panel">
      <div className="search-wrap">
        <IconSearch className="input-icon" size={16} />
        <input
          id="global-search"
          className="bar-input"
          type="search"
          placeholder="Rechercher — nom, hôte, étiquette…  (Ctrl+K)"
          aria-label="Recherche globale"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={search}
          onChange={(e) => useAppStore.getState().setSearch(e.target.value)}
        />
      </div>
    </header>
  );
}
