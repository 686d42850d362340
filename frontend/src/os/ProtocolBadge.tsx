import "./os.css";

export function protocolLabel(protocol: string): string {
  if (protocol === "rdp") return "RDP";
  if (protocol === "ssh") return "SSH";
  return "Série";
}

export function ProtocolBadge({ protocol }: { protocol: string }) {
  return <span className={`proto-badge proto-${protocol}`}>{protocolLabel(protocol)}</span>;
}
