// Test fixture: chat templates as model files of the hub carry them in `tokenizer.chat_template`.
#pragma once

#include <string>

namespace tovrinax::testing {

// SmolLM2's: ChatML, in files of architecture "llama".
inline const std::string smollm2_chat_template =
    "{% for message in messages %}{% if loop.first and messages[0]['role'] != 'system' %}{{ '<|im_start|>system\nYou "
    "are a helpful AI assistant named SmolLM, trained by Hugging Face<|im_end|>\n' }}{% endif %}{{'<|im_start|>' + "
    "message['role'] + '\n' + message['content'] + '<|im_end|>' + '\n'}}{% endfor %}{% if add_generation_prompt %}{{ "
    "'<|im_start|>assistant\n' }}{% endif %}";
// Llama 3's, in short.
inline const std::string llama3_chat_template =
    "{% for message in messages %}{{ '<|start_header_id|>' + message['role'] + '<|end_header_id|>\n\n' + "
    "message['content'] | trim + '<|eot_id|>' }}{% endfor %}{{ '<|start_header_id|>assistant<|end_header_id|>\n\n' }}";

}  // namespace tovrinax::testing
