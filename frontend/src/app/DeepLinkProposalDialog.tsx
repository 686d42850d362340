import { acceptProposal, dismissProposal, useDeepLinkState } from "./deepLinks";

/** A connect link's record, shown for confirmation before anything is added. */
export function DeepLinkProposalDialog() {
  const proposal = useDeepLinkState((s) => s.proposal);
  if (!proposal) return null;
  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) dismissProposal();
      }}
    >
      <div className="modal" role="dialog" aria-modal="true" aria-label="Nouvelle connexion proposée">
        <h2 className="modal-title">Nouvelle connexion proposée</h2>
        <p className="modal-desc">
          Un lien Ombix propose d’ajouter cette connexion au coffre. Rien n’est enregistré avant votre confirmation.
        </p>
        <dl className="proposal-fields">
          <dt>Nom</dt>
          <dd>{proposal.name}</dd>
          <dt>Hôte</dt>
          <dd className="mono">{proposal.host}</dd>
          <dt>Protocole</dt>
          <dd>{proposal.protocol.toUpperCase()}</dd>
          <dt>Port</dt>
          <dd className="mono">{proposal.port}</dd>
        </dl>
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={dismissProposal}>
            Annuler
          </button>
          <button type="button" className="btn btn-primary" onClick={acceptProposal}>
            Ajouter la connexion
          </button>
        </div>
      </div>
    </div>
  );
}
