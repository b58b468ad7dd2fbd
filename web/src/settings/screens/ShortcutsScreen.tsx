// Keyboard shortcuts: every binding of the registry, one group per scope.
import { Fragment } from 'react';
import { Kbd } from '../../kit/Kbd';
import { isMacPlatform } from '../../lib/platform';
import { chordKeys, SHORTCUT_SCOPES, type Binding } from '../shortcuts';
import { SettingsGroup, SettingsPage, SettingsRow } from '../ui/Page';

function Chords({ binding, mac }: { binding: Binding; mac: boolean }) {
  return (
    <span data-slot="chords" className="flex flex-wrap items-center justify-end gap-1 text-[0.8125rem] text-text-tertiary">
      {binding.chords.map((c, i) => (
        <Fragment key={i}>
          {i > 0 && <span>or</span>}
          {'sequence' in c
            ? chordKeys(c, mac).map((key, j) => (
              <Fragment key={j}>{j > 0 && <span>then</span>}<Kbd>{key}</Kbd></Fragment>
            ))
            : <span className="flex gap-0.5">{chordKeys(c, mac).map((key, j) => <Kbd key={j}>{key}</Kbd>)}</span>}
        </Fragment>
      ))}
    </span>
  );
}

export default function ShortcutsScreen() {
  const mac = isMacPlatform();
  return (
    <SettingsPage slot="shortcuts" title="Keyboard shortcuts" description="Every keyboard shortcut the desktop app responds to.">
      {SHORTCUT_SCOPES.map((scope) => (
        <SettingsGroup key={scope.id} title={scope.title} description={scope.hint}>
          {scope.bindings.map((binding, i) => (
            <SettingsRow key={`${binding.label}-${i}`} title={binding.label} description={binding.description}>
              <Chords binding={binding} mac={mac} />
            </SettingsRow>
          ))}
        </SettingsGroup>
      ))}
    </SettingsPage>
  );
}
