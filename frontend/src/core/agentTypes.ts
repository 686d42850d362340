// Records of the agent server that turn into vault edits: discovered hosts and maintenance
// operations, and the report sent back for each operation.

export interface AgentSuggestion {
  host: string;
  name?: string;
  port: number;
  protocol: string;
  os?: string;
  tags?: string[];
  notes?: string;
  [key: string]: unknown;
}

export interface AgentOperation {
  id: string;
  type: string;
  params: { folder?: string; hosts?: string[]; tags?: string[] };
}

export interface AgentOperationResult {
  id: string;
  ok: boolean;
  summary: string;
  details: string[];
}
