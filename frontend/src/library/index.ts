// The connection library as the main layout places it.
export { Sidebar } from "./Sidebar";
export { ConnectionList } from "./ConnectionList";
export { ConnectionDetail, ConnectionEditor } from "./ConnectionEditor";
export { BulkEditDialog } from "./BulkEditDialog";
export { QuickOpenDialog } from "./QuickOpenDialog";
export { sidebarPanels } from "./sidebarPanels";
export { syncStateText } from "./syncState";
