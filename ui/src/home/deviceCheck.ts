// What the home page knows of the audio devices: shown by the start screen and the live view,
// kept up to date by the home page.
export interface DeviceCheck {
  checking: boolean;
  hasMicrophone: boolean;
  hasSystemAudio: boolean;
  inputs: { name: string; label: string }[];
}
