// Typed input shared by the two terminals of a split.

export type InputSink = (data: string) => void;

export type SplitState = {
  split: { left: string; right: string } | null;
  inputLinked: boolean;
  activeSessionId: string | null;
};

export class LinkedInputRouter {
  private readonly sinks = new Map<string, InputSink>();

  constructor(private readonly state: () => SplitState) {}

  /** Registers the session's input path; the undo leaves a newer registration alone. */
  register(sessionId: string, sink: InputSink): () => void {
    this.sinks.set(sessionId, sink);
    return () => {
      if (this.sinks.get(sessionId) === sink) this.sinks.delete(sessionId);
    };
  }

  partnerOf(sessionId: string): string | null {
    const { split, inputLinked, activeSessionId } = this.state();
    if (!split || !inputLinked) return null;
    if (activeSessionId !== split.left && activeSessionId !== split.right) return null;
    if (sessionId === split.left) return split.right;
    if (sessionId === split.right) return split.left;
    return null;
  }

  /** Hands data typed in one terminal to its linked partner; never forwarded twice. */
  forward(fromSessionId: string, data: string): void {
    const partner = this.partnerOf(fromSessionId);
    if (partner === null) return;
    this.sinks.get(partner)?.(data);
  }
}
