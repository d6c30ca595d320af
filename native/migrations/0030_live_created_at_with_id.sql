-- The index of live chunks in creation order also carries each chunk's id.
-- Where a tag's oldest or newest row goes, its successor is found by walking
-- this index and looking each chunk's id up among the tag rows; with the id
-- in the index the walk no longer reads every chunk row it passes, about
-- half of its cost in a large library. The name stays: the upkeep of the
-- tag aggregates asks for this index by name.
DROP INDEX idx_prompt_chunks_live_created_at;
CREATE INDEX idx_prompt_chunks_live_created_at ON prompt_chunks (created_at, id) WHERE is_deleted = 0;
