import { createFileRoute } from '@tanstack/react-router';
import { SkillDetail } from '../../../../agents/ui/Skills';

export const Route = createFileRoute('/_app/skills/$id/')({
  component: SkillDetail,
});
