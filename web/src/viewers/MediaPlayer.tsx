// Audio and video in the web view's own player, with our controls: play,
// mute, volume, position, speed, and the player's keys.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Pause, Play, Volume2, VolumeX } from 'lucide-react';
import { Button } from '../kit/Button';
import { Hint } from '../kit/Tooltip';
import { formatTime, mediaKey, nextSpeed, speedLabel } from './media';

export const CANT_PLAY = 'This format can’t play here. Download it to open it in another app.';

export function MediaPlayer({ url, kind, mediaType, name, onUnplayable }: {
  url: string; kind: 'audio' | 'video'; mediaType: string; name: string; onUnplayable: () => void;
}) {
  const media = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(Number.NaN);
  const [rate, setRate] = useState(1);

  useEffect(() => {
    const el = media.current;
    if (el) el.playbackRate = rate;
  }, [rate]);

  const toggle = () => {
    const el = media.current;
    if (!el) return;
    if (el.paused) void el.play().catch(() => undefined);
    else el.pause();
  };
  const seek = (to: number) => {
    const el = media.current;
    if (!el) return;
    el.currentTime = Math.max(0, Math.min(Number.isFinite(el.duration) ? el.duration : to, to));
    setTime(el.currentTime);
  };
  const onKey = (e: KeyboardEvent) => {
    // Keys typed into the sliders keep their own meaning.
    if (e.target instanceof HTMLInputElement) return;
    const k = mediaKey(e.key, e.ctrlKey || e.metaKey || e.altKey);
    if (!k) return;
    e.preventDefault();
    if (k.action === 'toggle') toggle();
    else seek((media.current?.currentTime ?? 0) + k.by);
  };

  const events = {
    onPlay: () => setPlaying(true),
    onPause: () => setPlaying(false),
    onTimeUpdate: () => setTime(media.current?.currentTime ?? 0),
    onLoadedMetadata: () => setDuration(media.current?.duration ?? Number.NaN),
    onDurationChange: () => setDuration(media.current?.duration ?? Number.NaN),
    onVolumeChange: () => {
      setMuted(media.current?.muted ?? false);
      setVolume(media.current?.volume ?? 1);
    },
    onError: onUnplayable,
  };

  return (
    <div data-slot="media-player" data-kind={kind} tabIndex={0} onKeyDown={onKey} aria-label={name}
      className="flex h-full flex-col items-center justify-center gap-3 p-4 outline-none focus-visible:ring-2 focus-visible:ring-accent">
      {kind === 'video' ? (
        <video ref={media} className="max-h-[70vh] max-w-full rounded-[var(--wendral-radius)] bg-black" onClick={toggle} preload="metadata" {...events}>
          <source src={url} type={mediaType || undefined} />
        </video>
      ) : (
        <audio ref={media} preload="metadata" {...events}>
          <source src={url} type={mediaType || undefined} />
        </audio>
      )}
      <div data-slot="media-controls" className="flex w-full max-w-xl items-center gap-2 rounded-[var(--wendral-radius)] border border-line bg-surface px-2 py-1.5">
        <Hint label={playing ? 'Pause' : 'Play'}>
          <Button size="icon-sm" variant="ghost" aria-label={playing ? 'Pause' : 'Play'} onClick={toggle}>{playing ? <Pause aria-hidden="true" /> : <Play aria-hidden="true" />}</Button>
        </Hint>
        <span data-slot="media-time" className="text-[0.75rem] tabular-nums text-text-secondary">{formatTime(time)}</span>
        <input type="range" aria-label="Position" min={0} max={Number.isFinite(duration) ? duration : 0} step="any" value={time}
          onChange={(e) => seek(Number(e.target.value))} className="min-w-0 flex-1 accent-[var(--color-accent)]" />
        <span data-slot="media-duration" className="text-[0.75rem] tabular-nums text-text-secondary">{formatTime(duration)}</span>
        <Hint label={muted ? 'Unmute' : 'Mute'}>
          <Button size="icon-sm" variant="ghost" aria-label={muted ? 'Unmute' : 'Mute'} onClick={() => { if (media.current) media.current.muted = !media.current.muted; }}>
            {muted ? <VolumeX aria-hidden="true" /> : <Volume2 aria-hidden="true" />}
          </Button>
        </Hint>
        <input type="range" aria-label="Volume" min={0} max={1} step={0.05} value={muted ? 0 : volume}
          onChange={(e) => { if (media.current) { media.current.volume = Number(e.target.value); media.current.muted = false; } }} className="w-20 accent-[var(--color-accent)]" />
        <Hint label="Change speed">
          <Button size="sm" variant="ghost" aria-label={`Playback speed ${speedLabel(rate)}`} onClick={() => setRate(nextSpeed(rate))} className="tabular-nums">{speedLabel(rate)}</Button>
        </Hint>
      </div>
    </div>
  );
}
