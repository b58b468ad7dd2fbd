import { createFileRoute } from '@tanstack/react-router';
import { NewSkill } from '../../../agents/ui/Skills';

export const Route = createFileRoute('/_app/skills/new')({
  component: NewSkill,
});
