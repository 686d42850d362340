// Every record exchanged with the core, as JSON with camelCase keys: one import for the views,
// each type defined beside the commands of its subsystem.
export type * from "../core/vaultTypes";
export type * from "../core/agentTypes";
export type * from "./vault";
export type * from "./shell";
export type * from "./ssh";
export type * from "./sftp";
export type * from "./rdp";
export type * from "./sync";
export type * from "./netbox";
export type * from "./agent";
