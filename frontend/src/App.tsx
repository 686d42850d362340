export { RootView as App } from "./app/RootView";
