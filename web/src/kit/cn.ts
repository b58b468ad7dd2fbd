// Class-name joining for kit components: later Tailwind classes win over
// earlier ones, so callers can override a component's defaults.
import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
