// The client library as one object, the form the bootstrap sequence takes it in.
import { invoke } from "./core.js";
import * as event from "./event.js";
import * as fs from "./fs.js";
import * as os from "./os.js";
import * as path from "./path.js";
import * as process from "./process.js";
import * as updater from "./updater.js";
import * as window from "./window.js";

/** Every client module by its name, plus `invoke` for native commands. */
export const api = Object.freeze({ invoke, event, fs, os, path, process, updater, window });
