// Entry of the bridge script that the shell embeds in its web-process extension (it is not a
// page asset, so no page can fetch or alter it). The build wraps it so that evaluating the
// script yields `install`, which the extension calls with the window and its post function.

import { installBridge } from "./page_bridge.js";

export const install = installBridge;
