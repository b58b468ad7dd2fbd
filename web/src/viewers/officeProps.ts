// What every office viewer of the document panel is given.

export type Side = 'light' | 'dark';

export interface OfficeViewerProps {
  bytes: ArrayBuffer;
  name: string;
  /** The theme mode the viewer draws its chrome in. */
  side: Side;
  /** Saves a copy of the given bytes under the given name. */
  onSaveCopy: (bytes: ArrayBuffer | Uint8Array, name: string) => void;
}
