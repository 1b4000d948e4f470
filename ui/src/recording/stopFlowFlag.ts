// Whether this page's stop routine is running: its status steps are its own then, and the recording
// state's poll leaves them alone.
let running = false;

export const isStopFlowRunning = (): boolean => running;

export function setStopFlowRunning(on: boolean): void {
  running = on;
}
