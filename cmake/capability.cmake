# Model-capability snapshots, carried unchanged inside the library.
quobrel_embed_file(quobrel arena_ratings_json "${CMAKE_SOURCE_DIR}/data/capability/arena_ratings.json")
quobrel_embed_file(quobrel reasoning_models_json
  "${CMAKE_SOURCE_DIR}/data/capability/reasoning_models.json")
