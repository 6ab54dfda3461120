import { installBridge } from "./page_bridge.js";
const install = installBridge;
export {
  install
};
