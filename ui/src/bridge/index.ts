// What pages import: commands, events and the plug-in helpers. Pages never touch a transport.
export type { EventHandler, Unlisten } from './bridge';
export type { AppEventName, CommandName } from './names';
export { invoke, invokeRows, listen, currentWindowLabel } from './page';
export type { CommandAnswer, CommandArgs, EventPayload, UntypedCommand } from './page';
export { appVersion, appName, emit, emitTo, storeGet, storeSet, storeDelete } from './plugins';
export { isOldKey, isUnreachable } from './reach';
