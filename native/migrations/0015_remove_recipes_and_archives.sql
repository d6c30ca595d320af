DROP TABLE recipe_item_mappings;
DROP TABLE generated_archives;
DROP TABLE prompt_recipes;
