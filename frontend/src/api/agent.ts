// Agent commands: links, claimed suggestions and operations, host resolution, deployment,
// update and Windows enrolment.
import { StreamChannel, invokeCommand as invoke } from "./transport";
import type { AgentOperation, AgentOperationResult, AgentSuggestion } from "../core/agentTypes";
import type { HostInfo } from "./ssh";

export interface AgentLink {
  connectionId: string;
  machineId: string;
  machineName: string;
  status: string;
}

export interface AgentHostInfo {
  status: string;
  machineName: string;
  info: HostInfo | null;
}

export interface AgentProgress {
  step: string;
  state: "running" | "done" | "error";
  detail?: string;
}

export interface DeployRequest {
  connectionId: string;
  name: string;
  role: string | null;
  kind: "native" | "docker";
  sudoPassword: string | null;
  useStoredPassword: boolean;
  grantDocker: boolean;
}

export interface UpdateRequest {
  connectionId: string;
  sudoPassword: string | null;
  useStoredPassword: boolean;
}

export interface DeployResult {
  machineId: string;
  online: boolean;
  hostname?: string;
  logs?: string;
  needs?: "docker_group" | "sudo_password";
  needsPassword: boolean;
}

export interface UpdateResult {
  kind?: "native" | "docker";
  online?: boolean;
  needs?: string;
  needsPassword: boolean;
}

export interface OmbixSettings {
  inventory: boolean;
}

export interface WindowsEnrollment {
  machineId: string;
  command: string;
}

export interface MachineStatus {
  status: string;
  hostname: string;
  os: string;
}

const orNull = (s: string | null | undefined): string | null => (s ? s : null);

export class AgentCommands {
  ombixSettings(): Promise<OmbixSettings> {
    return invoke("ombix_settings");
  }

  ombixSetInventory(enabled: boolean): Promise<unknown> {
    return invoke("ombix_set_inventory", { enabled });
  }

  ombixPushInventory(): Promise<unknown> {
    return invoke("ombix_push_inventory");
  }

  ombixRequest<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    return invoke("ombix_request", { method, path, body: body === undefined ? null : body });
  }

  ombixHostInfo(connectionId: string): Promise<AgentHostInfo> {
    return invoke("ombix_host_info", { connectionId });
  }

  ombixAgents(): Promise<AgentLink[]> {
    return invoke("ombix_agents");
  }

  ombixClaimSuggestions(): Promise<AgentSuggestion[]> {
    return invoke("ombix_claim_suggestions");
  }

  ombixClaimOperations(): Promise<AgentOperation[]> {
    return invoke("ombix_claim_operations");
  }

  ombixReportOperations(results: AgentOperationResult[]): Promise<unknown> {
    return invoke("ombix_report_operations", { results });
  }

  resolveHosts(names: string[]): Promise<Record<string, string[]>> {
    return invoke("resolve_hosts", { names });
  }

  deployOmbixAgent(request: DeployRequest, onMessage?: (p: AgentProgress) => void): Promise<DeployResult> {
    const onEvent = new StreamChannel<AgentProgress>(onMessage);
    return invoke("ombix_deploy_agent", {
      request: { ...request, role: orNull(request.role), sudoPassword: orNull(request.sudoPassword) },
      onEvent,
    });
  }

  updateOmbixAgent(request: UpdateRequest, onMessage?: (p: AgentProgress) => void): Promise<UpdateResult> {
    const onEvent = new StreamChannel<AgentProgress>(onMessage);
    return invoke("ombix_update_agent", {
      request: { ...request, sudoPassword: orNull(request.sudoPassword), useStoredPassword: Boolean(request.useStoredPassword) },
      onEvent,
    });
  }

  enrollOmbixWindows(connectionId: string, name: string, role: string | null): Promise<WindowsEnrollment> {
    return invoke("ombix_enroll_windows", { connectionId, name, role: orNull(role) });
  }

  ombixMachineStatus(machineId: string): Promise<MachineStatus> {
    return invoke("ombix_machine_status", { machineId });
  }

  cancelOmbixEnrollment(machineId: string): Promise<unknown> {
    return invoke("ombix_cancel_enrollment", { machineId });
  }
}
