import { useEffect, useRef, useState, type FormEvent } from "react";
import { getBackend, isDesktopShell } from "../api/backend";
import type { BiometricStatus, DialogFilter, VaultStartup } from "../api/types";
import { useAppStore } from "../store/appStore";
import { AppIcon, Logo } from "../theme/Logo";
import { CreateVaultDialog } from "./CreateVaultDialog";
import { biometricMethodLabel, fileNameOf } from "../core/fileName";

export const vaultFileFilters: DialogFilter[] = [{ name: "Base Halvex", extensions: ["hxv"] }];
const PICKER_FAILED = "Impossible d'ouvrir le sélecteur de fichiers";

export function UnlockScreen() {
  const unlocking = useAppStore((s) => s.unlocking);
  const unlockError = useAppStore((s) => s.unlockError);

  const [loaded, setLoaded] = useState(false);
  const [startup, setStartup] = useState<VaultStartup | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const [password, setPassword] = useState("");
  const [screenError, setScreenError] = useState<string | null>(null);
  const [newPath, setNewPath] = useState<string | null>(null);
  const [bio, setBio] = useState<BiometricStatus | null>(null);
  const passwordRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let alive = true;
    getBackend()
      .getVaultStartup()
      .then((answer) => {
        if (!alive) return;
        setStartup(answer);
        if (answer && answer.path && answer.exists) setTarget(answer.path);
      })
      .catch(() => {})
      .finally(() => {
        if (alive) setLoaded(true);
      });
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    setBio(null);
    if (!target) return;
    let alive = true;
    getBackend()
      .biometricStatus(target)
      .then((s) => {
        if (alive) setBio(s);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [target]);

  useEffect(() => {
    if (loaded && target) passwordRef.current?.focus();
  }, [loaded, target]);

  const clearErrors = () => {
    setScreenError(null);
    if (useAppStore.getState().unlockError !== null) useAppStore.setState({ unlockError: null });
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (unlocking || password === "" || !target) return;
    void useAppStore.getState().unlock(target, password);
  };

  const openOther = async () => {
    clearErrors();
    let path: string | null;
    try {
      path = await getBackend().openFileDialog({ multiple: false, filters: vaultFileFilters });
    } catch {
      setScreenError(PICKER_FAILED);
      return;
    }
    if (path) {
      setTarget(path);
      setPassword("");
    }
  };

  const startCreate = async () => {
    clearErrors();
    let path: string | null;
    try {
      path = await getBackend().saveFileDialog({ defaultPath: "halvex.hxv", filters: vaultFileFilters });
    } catch {
      setScreenError(PICKER_FAILED);
      return;
    }
    if (path) setNewPath(path);
  };

  const shell = isDesktopShell();

  return (
    <div className="unlock-screen">
      <div className="unlock-card">
        <div className="unlock-mark">
          <AppIcon app="remote" size={76} />
        </div>
        <h1 className="unlock-title">
          <Logo variant="wordmark" size="sm" app="remote" />
        </h1>

        {!loaded ? (
          <p className="unlock-loading">Chargement…</p>
        ) : target ? (
          <form className="unlock-form" onSubmit={submit}>
            <div className="unlock-target" title={target}>
              <span className="unlock-target-label">Base ciblée</span>
              <span className="unlock-target-name mono">{fileNameOf(target)}</span>
            </div>
            <label className="field-label" htmlFor="unlock-password">
              Mot de passe maître
            </label>
            <input
              id="unlock-password"
              ref={passwordRef}
              className={"text-input" + (unlockError ? " input-error" : "")}
              type="password"
              autoComplete="current-password"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              placeholder={"•".repeat(12)}
              value={password}
              aria-invalid={unlockError ? true : undefined}
              onChange={(e) => setPassword(e.target.value)}
            />
            {unlockError ? (
              <p className="error-text" role="alert">
                {unlockError}
              </p>
            ) : null}
            <button
              type="submit"
              className="btn btn-primary btn-lg btn-block unlock-submit"
              disabled={unlocking || password === ""}
            >
              {unlocking ? "Déverrouillage…" : "Déverrouiller"}
            </button>
            {bio?.enrolled ? (
              <button
                type="button"
                className="btn btn-ghost btn-lg btn-block unlock-submit"
                disabled={unlocking}
                onClick={() => {
                  clearErrors();
                  void useAppStore.getState().biometricUnlock(target);
                }}
              >
                {"Déverrouiller avec " + biometricMethodLabel(bio.method)}
              </button>
            ) : null}
            <div className="unlock-divider" />
            <div className="unlock-actions">
              {shell ? (
                <>
                  <button type="button" className="btn btn-ghost btn-block" onClick={openOther}>
                    Ouvrir une autre base…
                  </button>
                  <button type="button" className="btn btn-ghost btn-block" onClick={startCreate}>
                    Créer une nouvelle base…
                  </button>
                </>
              ) : null}
            </div>
          </form>
        ) : (
          <>
            <p className="unlock-intro">
              {startup?.path && !startup.exists
                ? "La dernière base est introuvable. Ouvrez une base existante ou créez-en une."
                : "Aucune base récente. Ouvrez une base existante ou créez-en une pour commencer."}
            </p>
            {shell ? (
              <div className="unlock-actions">
                <button type="button" className="btn btn-primary btn-lg btn-block" onClick={openOther}>
                  Ouvrir une base…
                </button>
                <button type="button" className="btn btn-ghost btn-lg btn-block" onClick={startCreate}>
                  Créer une base…
                </button>
              </div>
            ) : null}
          </>
        )}

        {screenError ? (
          <p className="error-text" role="alert">
            {screenError}
          </p>
        ) : null}
      </div>

      {newPath ? <CreateVaultDialog path={newPath} onClose={() => setNewPath(null)} /> : null}
    </div>
  );
}
