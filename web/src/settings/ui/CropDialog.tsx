// Square image cropper: drag to reposition, a slider to zoom; "Save" hands
// back the cropped square as PNG bytes (the picture and logo uploads send
// raw bytes, never a Blob, to the native layer).
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Slider } from '../../kit/Slider';

const VIEW = 240;
const OUT = 512;

export interface CropState {
  zoom: number;
  x: number;
  y: number;
}

/** Keeps the image covering the square: offsets clamped for the zoomed size. */
export function clampCrop(c: CropState, w: number, h: number, view = VIEW): CropState {
  const scale = (view / Math.min(w, h)) * c.zoom;
  const maxX = Math.max(0, (w * scale - view) / 2);
  const maxY = Math.max(0, (h * scale - view) / 2);
  return { zoom: c.zoom, x: Math.min(maxX, Math.max(-maxX, c.x)), y: Math.min(maxY, Math.max(-maxY, c.y)) };
}

function draw(ctx: CanvasRenderingContext2D, img: HTMLImageElement, c: CropState, size: number) {
  const scale = (size / Math.min(img.naturalWidth, img.naturalHeight)) * c.zoom;
  const k = size / VIEW;
  ctx.clearRect(0, 0, size, size);
  ctx.drawImage(img, size / 2 - (img.naturalWidth * scale) / 2 + c.x * k, size / 2 - (img.naturalHeight * scale) / 2 + c.y * k, img.naturalWidth * scale, img.naturalHeight * scale);
}

export function CropDialog({ file, title, saveLabel, busy, onCancel, onSave }: {
  file: File | null; title: string; saveLabel: string; busy?: boolean; onCancel: () => void; onSave: (bytes: Uint8Array) => void;
}) {
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  const [crop, setCrop] = useState<CropState>({ zoom: 1, x: 0, y: 0 });
  const [failed, setFailed] = useState(false);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const drag = useRef<{ px: number; py: number; x: number; y: number } | null>(null);

  useEffect(() => {
    setImg(null);
    setFailed(false);
    setCrop({ zoom: 1, x: 0, y: 0 });
    if (!file) return;
    const url = URL.createObjectURL(file);
    const el = new Image();
    el.onload = () => setImg(el);
    el.onerror = () => setFailed(true);
    el.src = url;
    return () => URL.revokeObjectURL(url);
  }, [file]);

  useEffect(() => {
    const ctx = canvas.current?.getContext('2d');
    if (ctx && img) draw(ctx, img, crop, VIEW);
  }, [img, crop]);

  const move = (e: PointerEvent) => {
    if (!drag.current || !img) return;
    const d = drag.current;
    setCrop((c) => clampCrop({ ...c, x: d.x + e.clientX - d.px, y: d.y + e.clientY - d.py }, img.naturalWidth, img.naturalHeight));
  };
  const save = async () => {
    if (!img) return;
    const out = document.createElement('canvas');
    out.width = OUT;
    out.height = OUT;
    const ctx = out.getContext('2d');
    if (!ctx) return;
    draw(ctx, img, crop, OUT);
    const blob = await new Promise<Blob | null>((resolve) => out.toBlob(resolve, 'image/png'));
    if (blob) onSave(new Uint8Array(await blob.arrayBuffer()));
  };

  return (
    <Dialog open={file !== null} onOpenChange={(o) => !o && onCancel()}>
      <DialogContent data-slot="crop-dialog">
        <DialogTitle>{title}</DialogTitle>
        <DialogDescription>Drag to reposition and use the slider to zoom.</DialogDescription>
        <div className="mt-4 flex flex-col items-center gap-3">
          {failed ? <p role="alert" className="text-danger">This file isn’t an image Wendral can read.</p> : (
            <canvas ref={canvas} width={VIEW} height={VIEW} aria-label="Crop area"
              className="size-60 cursor-grab touch-none rounded-full border border-line bg-deep active:cursor-grabbing"
              onPointerDown={(e) => { (e.target as HTMLElement).setPointerCapture(e.pointerId); drag.current = { px: e.clientX, py: e.clientY, x: crop.x, y: crop.y }; }}
              onPointerMove={move} onPointerUp={() => (drag.current = null)} onPointerCancel={() => (drag.current = null)} />
          )}
          <Slider aria-label="Zoom" min={1} max={3} step={0.01} value={[crop.zoom]} className="w-60"
            onValueChange={([z]) => img && setCrop((c) => clampCrop({ ...c, zoom: z }, img.naturalWidth, img.naturalHeight))} />
        </div>
        <DialogFooter>
          <Button variant="ghost" onClick={onCancel}>Cancel</Button>
          <Button disabled={!img || busy} onClick={() => void save()}>{saveLabel}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
